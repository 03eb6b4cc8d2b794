// MixtureOfExpertsRegressor, shared between the files that hold its parts:
// the class frame (_mixture_of_experts.cpp), the two splits
// (mixture_splits.cpp), the two routings (mixture_routing.cpp), the
// aggregation strategies (mixture_aggregation.cpp) and the numeric steps
// around the experts' calls (mixture_kernels.cpp).
#pragma once

#include <string>

#include "runtime/function.hpp"
#include "tavlo/ensemble/mixture_kernels.hpp"

namespace tavlo::moe {

inline const std::string kModule = "tavlo.ensemble._mixture_of_experts";
inline const std::string kClass = "MixtureOfExpertsRegressor";

// Method bodies; `c` binds self and the method's parameters.
py::object fit_random_split(rt::Call& c);
py::object fit_kmeans_split(rt::Call& c);
py::object route_confidence(rt::Call& c);
py::object route_distance(rt::Call& c);
py::object aggregate_predictions(rt::Call& c);
py::object simple_aggregation(rt::Call& c);
py::object inverse_variance_aggregation(rt::Call& c);
py::object mixture_aggregation(rt::Call& c);

// The strategy that aggregation_method names, read afresh for each of the
// three comparisons as _aggregate_predictions reads it; ValueError for any
// other value.
Strategy named_strategy(py::handle self);
// The method of that strategy.
const char* strategy_method(Strategy how);
// Whether _aggregate_predictions and the three strategies of `self` are the
// class's own (no subclass, instance or class attribute replaces them), so
// that the steps they take may be fused with others.
bool own_aggregation(py::handle self);

// Registers the builders of the closures (expert-fitting and prediction
// tasks) so that joblib's process workers can rebuild them.
void register_split_closures();
void register_routing_closures();

// The column mask of clustering and routing distances: distance_cols_, or,
// on an estimator without it, one derived from distance_cols (None or a
// mask of the wrong length mean every column).
py::object distance_mask(rt::Call& c, py::handle self, py::handle X);

// format(value, ""): the text a value takes in an f-string.
std::string formatted(py::handle value);

// The number of active experts: n_active, refused below 1 as fit refuses it.
py::object active_count(py::handle self);

}  // namespace tavlo::moe
