// The voting regressor's numeric steps done natively where they give
// numpy's own results: stacking the members' predictions and their weighted
// mean and spread.  Each returns a null handle when its input is not of the
// kind it handles, and the caller then runs the numpy formulation.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace py = pybind11;

namespace tavlo::voting {

// numpy's stack of the predictions along axis 1 (one dimension each), or the
// (1, 0, 2) transpose of their stack along axis 0 (two dimensions each),
// filled natively; only when every prediction is a float64 ndarray of the
// first one's shape with one or two dimensions.
py::object stack_predictions(const std::vector<py::object>& predictions);

// numpy's average of `predictions` over axis 1 with `weights` (None: the
// plain mean), and with `return_std` also the square root of the weighted
// (numpy's var without weights) population variance about it, both bit for
// bit; for a float64 array of two or three dimensions and
// weights that numpy's average takes as float64, when numpy's arithmetic
// raises no floating-point condition.  The array is C-contiguous or the
// transpose of a stack along axis 0 (what stack_predictions makes).
py::object weighted_statistics(py::handle np, py::handle predictions, py::handle weights,
                               bool return_std);

}  // namespace tavlo::voting
