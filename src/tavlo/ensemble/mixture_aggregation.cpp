// How MixtureOfExpertsRegressor combines its active experts' answers: expert
// stacks (experts on axis 0) reduced to one mean and one standard deviation
// per row and output.  float64 stacks go through the native kernels, which
// give numpy's results bit for bit; anything else takes the numpy road.
#include "runtime/semantics.hpp"
#include "tavlo/ensemble/mixture.hpp"
#include "tavlo/ensemble/mixture_kernels.hpp"

namespace tavlo::moe {

namespace {

py::object square(py::handle x) {
    PyObject* r = PyNumber_Power(x.ptr(), py::int_(2).ptr(), Py_None);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object reduce0(py::handle np, const char* fn, py::handle x) {
    return np.attr(fn)(x, py::arg("axis") = 0);
}

}  // namespace

Strategy named_strategy(py::handle self) {
    if (rt::truth(rt::eq(rt::attr(self, "aggregation_method"), py::str("simple")))) return Strategy::Simple;
    if (rt::truth(rt::eq(rt::attr(self, "aggregation_method"), py::str("inverse_variance"))))
        return Strategy::InverseVariance;
    if (rt::truth(rt::eq(rt::attr(self, "aggregation_method"), py::str("mixture")))) return Strategy::Mixture;
    rt::raise(PyExc_ValueError, "Unknown aggregation method: " + formatted(rt::attr(self, "aggregation_method")));
}

const char* strategy_method(Strategy how) {
    switch (how) {
        case Strategy::Simple: return "_simple_aggregation";
        case Strategy::InverseVariance: return "_inverse_variance_aggregation";
        case Strategy::Mixture: break;
    }
    return "_mixture_aggregation";
}

bool own_aggregation(py::handle self) {
    auto own = [&](const char* name, py::object (*body)(rt::Call&)) {
        return rt::runs_bound(rt::attr(self, name), self, body);
    };
    return own("_aggregate_predictions", aggregate_predictions) && own("_simple_aggregation", simple_aggregation) &&
           own("_inverse_variance_aggregation", inverse_variance_aggregation) &&
           own("_mixture_aggregation", mixture_aggregation);
}

py::object aggregate_predictions(rt::Call& c) {
    py::object self = c["self"], np = c.g("np");
    py::object asarray = rt::attr(np, "asarray");
    py::object means = asarray(c["means"]), stds = asarray(c["stds"]);
    const Strategy how = named_strategy(self);
    py::object weights = c["weights"];
    std::vector<py::handle> args{means, stds};
    if (how == Strategy::Mixture) args.push_back(weights);
    return rt::call_method(self, rt::name(strategy_method(how)), args);
}

// Mean of the means; root mean square of the standard deviations.
py::object simple_aggregation(rt::Call& c) {
    py::object means = c["means"], stds = c["stds"];
    if (auto fast = aggregate_native(Strategy::Simple, means, stds, py::none(), py::none())) return *fast;
    py::object np = c.g("np");
    return py::make_tuple(reduce0(np, "mean", means), rt::attr(np, "sqrt")(reduce0(np, "mean", square(stds))));
}

// Precision-weighted mean; the standard deviation of the summed precision.
py::object inverse_variance_aggregation(rt::Call& c) {
    py::object self = c["self"], means = c["means"], stds = c["stds"];
    py::object epsilon = rt::attr(self, "epsilon");
    if (auto fast = aggregate_native(Strategy::InverseVariance, means, stds, py::none(), epsilon)) return *fast;
    py::object np = c.g("np");
    py::object inv = py::float_(1.0) / (square(stds) + epsilon);
    py::object weights = inv / rt::attr(np, "sum")(inv, py::arg("axis") = 0, py::arg("keepdims") = true);
    py::object final_mean = reduce0(np, "sum", weights * means);
    py::object final_variance = py::float_(1.0) / reduce0(np, "sum", inv);
    return py::make_tuple(final_mean, rt::attr(np, "sqrt")(final_variance));
}

// The moments of the weighted mixture of the experts' distributions.  The
// variance is taken about the mixture mean (sum of w * (var + (mean -
// final mean)^2)), not as second moment minus squared mean, which cancels
// catastrophically for large targets; then floored at epsilon.
py::object mixture_aggregation(rt::Call& c) {
    py::object self = c["self"], means = c["means"], stds = c["stds"], weights = c["weights"];
    py::object np = c.g("np");
    py::object epsilon = rt::attr(self, "epsilon");
    weights = weights.is_none() ? uniform_weights(np, py::len(means)) : normalized_weights(np, weights);
    if (auto fast = aggregate_native(Strategy::Mixture, means, stds, weights, epsilon)) return *fast;
    py::object variances = square(stds);
    const long trailing = py::int_(rt::attr(np, "ndim")(means)).cast<long>() - 1;
    py::tuple shape(1 + std::max(trailing, 0L));
    shape[0] = py::int_(-1);
    for (long d = 0; d < trailing; ++d) shape[1 + d] = py::int_(1);
    weights = rt::attr(weights, "reshape")(shape);
    py::object final_mean = reduce0(np, "sum", weights * means);
    py::object spread = square(means - final_mean);
    py::object final_variance = reduce0(np, "sum", weights * (variances + spread));
    final_variance = rt::attr(np, "maximum")(final_variance, epsilon);
    return py::make_tuple(final_mean, rt::attr(np, "sqrt")(final_variance));
}

}  // namespace tavlo::moe
