/*
 * Validates metric inputs and turns them into a Prepared record of log-space arrays, where the NaN
 * policy is either applied at once or left in flags for the row sums to finish. validated_inputs
 * reaches check_inputs through the module's _check_y_true_pred_sample_weight, and validated_logs
 * hands that result to prepare_logs. prepare_logs tries defer_logs first, which leaves the
 * logarithms pending, then native_logs, then numpy ufuncs. settle and materialize do what deferral
 * left undone, in a fixed order: first the pending logarithms, then the finiteness test of
 * "raise", then the row selection of "drop". The remaining helpers raise the shared errors,
 * average over rows and combine outputs.
 */
#include "tavlo/metrics/metric_inputs.hpp"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "kernels/metric_sums.hpp"
#include "runtime/semantics.hpp"
#include "tavlo/metrics/native_logs.hpp"
#include "tavlo/metrics/row_sums.hpp"

namespace tavlo::metrics {

using namespace pybind11::literals;

namespace {

// Python's float passed as a dtype, which numpy maps to float64.
py::object float_type() { return rt::builtin("float"); }

// Returns shape[axis] as a Python object, so comparisons go through rt::ne and rt::eq rather than
// through C++ integers.
py::object dim(py::handle arr, int axis) { return arr.attr("shape")[py::int_(axis)]; }

bool is_1d(py::handle arr) { return py::object(arr.attr("ndim")).equal(py::int_(1)); }

// any(x < limit), or any(x <= limit) when `inclusive`.
bool any_below(py::handle np, py::handle x, int limit, bool inclusive) {
    // A limit of -1 without inclusive tests x < -1, the log1p domain. A limit of 0 with inclusive
    // tests x <= 0, the log10 domain.
    py::int_ bound(limit);
    return rt::truth(np.attr("any")(inclusive ? rt::le(x, bound) : rt::lt(x, bound)));
}

// The finiteness test of "raise": log_true first, then log_pred.
void test_finite(py::handle np, const Prepared& p) {
    for (py::handle logs : {p.log_true, p.log_pred}) {
        // Inverting isfinite flags NaN, +inf and -inf alike, so log1p(-1) = -inf and log10(0) =
        // -inf both fail here.
        py::object nonfinite = np.attr("isfinite")(logs).attr("__invert__")();
        if (rt::truth(np.attr("any")(nonfinite))) raise_nonfinite_after_log();
    }
}

// The row selection of "drop" with numpy: the rows whose logarithms are all
// finite, with their weights.
void drop_rows(py::handle np, Prepared& p) {
    // all(axis=1) needs 2D arrays; check_inputs reshapes 1D inputs to one column. Each row reduces
    // to a single boolean.
    auto finite_in_row = [&](py::handle logs) {
        return np.attr("all")(np.attr("isfinite")(logs), "axis"_a = 1);
    };
    // A row is kept only if every output is finite in both arrays. For example, logs [[0, 1],
    // [nan, 2]] against [[1, 1], [1, 1]] keep only row 0.
    py::object finite_rows = finite_in_row(p.log_true) & finite_in_row(p.log_pred);
    // This raises before indexing, so an empty selection never reaches a metric.
    if (!rt::truth(np.attr("any")(finite_rows))) raise_all_dropped();
    p.log_true = p.log_true[finite_rows];
    p.log_pred = p.log_pred[finite_rows];
    // The weights are indexed with the same mask so they stay aligned with their rows.
    if (!p.sample_weight.is_none()) p.sample_weight = p.sample_weight[finite_rows];
    // The selection now lives in the arrays themselves. The skip flag, the per-chunk counts and
    // the keep mask would be stale, and leaving them set would make the row sums skip rows a
    // second time.
    p.skip_nonfinite = false;
    p.kept_per_chunk.clear();
    p.keep.clear();
}

}  // namespace

// Each check raises ValueError on the first failure. Shapes are compared only after both arrays
// are 2D, so a 1D y_true of n values matches a (n, 1) y_pred.
py::object check_inputs(rt::Call& c) {
    py::object np = c.g("np");
    py::object y_true = c["y_true"], y_pred = c["y_pred"];
    py::object sample_weight = c["sample_weight"], multioutput = c["multioutput"];

    c.g("check_consistent_length")(y_true, y_pred);
    // "allow-nan" lets NaN through check_array but still refuses infinity. True refuses both.
    py::object finite = rt::truth(c["allow_nan"]) ? py::object(py::str("allow-nan"))
                                                  : py::object(py::bool_(true));
    py::object check_array = c.g("check_array");
    auto checked = [&](py::handle y) {
        py::object arr = check_array(y, "ensure_2d"_a = false, "dtype"_a = float_type(),
                                     "ensure_all_finite"_a = finite);
        return is_1d(arr) ? py::object(arr.attr("reshape")(-1, 1)) : arr;
    };
    y_true = checked(y_true);
    y_pred = checked(y_pred);
    py::object shape_true = y_true.attr("shape"), shape_pred = y_pred.attr("shape");
    if (rt::truth(rt::ne(shape_true, shape_pred)))
        rt::raise(PyExc_ValueError, "y_true and y_pred have different shapes: " +
                                        rt::str(shape_true) + " vs " + rt::str(shape_pred));

    if (!sample_weight.is_none()) {
        // The weights are not reshaped, so a 2D weight array is refused rather than flattened. Its
        // length is compared with y_true's row count.
        sample_weight = np.attr("asarray")(sample_weight, "dtype"_a = float_type());
        if (!is_1d(sample_weight) || rt::truth(rt::ne(dim(sample_weight, 0), dim(y_true, 0))))
            rt::raise(PyExc_ValueError, "sample_weight must be 1D with length equal to n_samples");
        // Only negative weights are refused; zero weights pass.
        if (rt::truth(np.attr("any")(rt::lt(sample_weight, py::int_(0)))))
            rt::raise(PyExc_ValueError, "sample_weight must be non-negative");
    }

    // None would reach numpy's average as weights of another shape.
    if (multioutput.is_none())
        rt::raise(PyExc_ValueError,
                  "multioutput must be 'raw_values', 'uniform_average' or an array-like of output "
                  "weights, got None");
    // A string must be one of the two choices. Anything else is taken as output weights and must
    // be 1D with one weight per column of the 2D y_true.
    if (py::isinstance<py::str>(multioutput)) {
        py::set choices;
        choices.add(py::str("raw_values"));
        choices.add(py::str("uniform_average"));
        if (!choices.contains(multioutput))
            rt::raise(PyExc_ValueError,
                      "multioutput must be 'raw_values' or 'uniform_average' when a string");
    } else {
        // Going through list() first turns any iterable, a generator included, into an array
        // before the float64 conversion.
        multioutput = np.attr("asarray")(rt::builtin("list")(multioutput), "dtype"_a = float_type());
        if (!is_1d(multioutput) || rt::truth(rt::ne(dim(multioutput, 0), dim(y_true, 1))))
            rt::raise(PyExc_ValueError, "multioutput weights must be 1D with length equal to n_outputs");
    }
    // A tuple of exactly four items, the count validated_inputs unpacks.
    return py::make_tuple(y_true, y_pred, sample_weight, multioutput);
}

// The call goes through the module global rather than check_inputs directly, so whatever the
// module binds under that name validates the inputs. Its result must unpack into four objects.
std::vector<py::object> validated_inputs(rt::Call& c, py::object allow_nan) {
    return rt::unpack(c.g("_check_y_true_pred_sample_weight")(c["y_true"], c["y_pred"],
                                                             c["sample_weight"], c["multioutput"],
                                                             "allow_nan"_a = std::move(allow_nan)),
                      4);
}

// allow_nan is the Python result of nan_policy == "drop". Under "raise", NaN inputs therefore fail
// in check_array before any logarithm is taken. An unknown policy also counts as not "drop", so
// NaN inputs fail there before validate_nan_policy gets to reject the policy.
Prepared validated_logs(rt::Call& c, const char* family) {
    py::object np = c.g("np");
    py::object nan_policy = c["nan_policy"];
    std::vector<py::object> v = validated_inputs(c, rt::eq(nan_policy, py::str("drop")));
    return prepare_logs(np, v[0], v[1], v[2], v[3], np.attr(family), py::str(family), nan_policy,
                        /*deferred=*/true);
}

// Membership uses Python hashing and equality, so only these two str values pass.
void validate_nan_policy(py::handle nan_policy) {
    py::set policies;
    policies.add(py::str("raise"));
    policies.add(py::str("drop"));
    if (!policies.contains(nan_policy))
        rt::raise(PyExc_ValueError, "nan_policy must be one of {'raise','drop'}");
}

namespace {

// The transform, its tests and the row selection into p.
void transform_logs(py::handle np, py::handle y_true, py::handle y_pred, py::handle transform,
                    py::handle family, bool raise, bool deferred, Prepared& p) {
    // native_logs returns false when the arrays do not fit its path, and numpy takes over below.
    // Under "drop" it only marks the finite rows, so without deferral they are removed here to
    // give a complete result.
    if (native_logs(np, y_true, y_pred, transform, family, raise, /*quiet=*/false, p)) {
        // The numpy formulation's row selection copies the arrays.
        if (!deferred && !raise) drop_rows(np, p);
        return;
    }
    // The domain is tested on the inputs before transforming. For log1p, -2 gets the domain error,
    // while -1 passes this test and then fails the finiteness test as -inf. For log10, 0 is
    // refused here because the test is inclusive.
    if (raise) {
        auto outside = [&](int limit, bool inclusive) {
            return any_below(np, y_true, limit, inclusive) || any_below(np, y_pred, limit, inclusive);
        };
        if (rt::truth(rt::eq(family, py::str("log10")))) {
            if (outside(0, true)) raise_outside_domain(true);
        } else if (rt::truth(rt::eq(family, py::str("log1p")))) {
            if (outside(-1, false)) raise_outside_domain(false);
        }
        p.log_true = transform(y_true);
        p.log_pred = transform(y_pred);
        // When deferred, the finiteness test is left to the row sums; otherwise settle runs it at
        // once.
        p.finite_unchecked = true;
        if (deferred)
            p.n_rows = dim(p.log_true, 0).cast<std::size_t>();
        else
            settle(np, p);
        return;
    }

    // Under "drop", NaN and out-of-domain inputs simply become non-finite logarithms, which the
    // row selection then removes.
    p.log_true = transform(y_true);
    p.log_pred = transform(y_pred);
    p.rows_selected = true;
    if (deferred) {
        // When the logarithms can be viewed as kernel rows, only the kept rows are counted now and
        // the skipping is left to the sums. skip_nonfinite is set only if some row was lost.
        if (std::optional<kernels::Rows> rows = rows_view(p)) {
            const std::size_t kept = count_kept_rows(*rows, p);
            if (kept == 0) raise_all_dropped();
            p.n_rows = kept;
            p.skip_nonfinite = kept < rows->n_rows;
            return;
        }
    }
    // This is the fallback when no row view is available: numpy selects the rows, and n_rows is
    // the selected length.
    drop_rows(np, p);
    if (deferred) p.n_rows = dim(p.log_true, 0).cast<std::size_t>();
}

}  // namespace

Prepared prepare_logs(py::handle np, py::handle y_true, py::handle y_pred,
                      py::handle sample_weight, py::handle multioutput, py::handle transform,
                      py::handle family, py::handle nan_policy, bool deferred) {
    // The policy is checked first, so an unknown policy raises before any transform.
    validate_nan_policy(nan_policy);
    Prepared p;
    p.sample_weight = py::reinterpret_borrow<py::object>(sample_weight);
    p.multioutput = py::reinterpret_borrow<py::object>(multioutput);
    const bool raise = rt::truth(rt::eq(nan_policy, py::str("raise")));
    // defer_logs is tried only when deferred. If it declines, transform_logs does the full work.
    if (!deferred || !defer_logs(np, y_true, y_pred, transform, family, raise, p))
        transform_logs(np, y_true, y_pred, transform, family, raise, deferred, p);
    return p;
}

void materialize(py::handle np, Prepared& p, bool report) {
    // The pending state is moved out and reset first, so p no longer claims pending logarithms
    // even if a later step raises.
    Prepared::Pending pending = std::move(*p.pending);
    p.pending.reset();
    const bool raise = pending.terms.raise;
    // With report, the flags left by defer_logs are cleared, because transform_logs recomputes
    // them along with the domain, errstate and finiteness reporting.
    if (report) {
        p.skip_nonfinite = false;
        p.kept_per_chunk.clear();
        p.keep.clear();
        transform_logs(np, pending.y_true, pending.y_pred, pending.transform, pending.family, raise,
                       /*deferred=*/true, p);
    } else if (!native_logs(np, pending.y_true, pending.y_pred, pending.transform, pending.family,
                            raise, /*quiet=*/true, p)) {
        // A quiet native pass is expected to succeed, because defer_logs accepted only layouts
        // that pass; a refusal here is therefore a logic error.
        throw std::logic_error("logarithms deferred that cannot be computed natively");
    }
}

void settle(py::handle np, Prepared& p) {
    // Pending logarithms are computed first, because the finiteness test and the row selection
    // both need the arrays.
    if (p.pending) materialize(np, p, !p.reported);
    if (p.finite_unchecked) {
        test_finite(np, p);
        p.finite_unchecked = false;
    }
    // Runs when the "drop" skip was left to the sums; drop_rows applies it with numpy and clears
    // the skip state.
    if (p.skip_nonfinite) drop_rows(np, p);
}

Prepared untransformed(py::handle y_true, py::handle y_pred, py::handle sample_weight,
                       py::handle multioutput) {
    Prepared p;
    p.log_true = py::reinterpret_borrow<py::object>(y_true);
    p.log_pred = py::reinterpret_borrow<py::object>(y_pred);
    p.sample_weight = py::reinterpret_borrow<py::object>(sample_weight);
    p.multioutput = py::reinterpret_borrow<py::object>(multioutput);
    // No flags are set, so the sums use every row of y_true.
    p.n_rows = dim(y_true, 0).cast<std::size_t>();
    return p;
}

void raise_nonfinite_after_log() {
    rt::raise(PyExc_ValueError, "Non-finite values encountered after log transform.");
}

void raise_all_dropped() { rt::raise(PyExc_ValueError, "All samples were dropped by nan_policy='drop'."); }

// true selects the log10 message ("strictly positive") and false the log1p one (">= -1").
void raise_outside_domain(bool log10) {
    rt::raise(PyExc_ValueError,
              log10 ? "Targets and predictions for log10-space metrics must be strictly positive."
                    : "Targets and predictions for log1p-space metrics must be >= -1.");
}

// Without weights this is a plain mean over rows. With weights, numpy's average raises
// ZeroDivisionError when the weights sum to zero.
py::object weighted_mean_per_output(py::handle np, py::handle values, py::handle sample_weight) {
    if (sample_weight.is_none()) return np.attr("mean")(values, "axis"_a = 0);
    return np.attr("average")(values, "axis"_a = 0, "weights"_a = sample_weight);
}

// "raw_values" returns the array unchanged, and any other string gives the plain mean. Array
// weights give a weighted average: per-output values [1, 2] with weights [3, 1] give (3 + 2) / 4 =
// 1.25. Both averages are cast to Python float.
py::object aggregate_multioutput(py::handle np, py::handle per_output, py::handle multioutput) {
    if (py::isinstance<py::str>(multioutput)) {
        if (rt::truth(rt::eq(multioutput, py::str("raw_values"))))
            return py::reinterpret_borrow<py::object>(per_output);
        return float_type()(np.attr("mean")(per_output));
    }
    py::object weights = np.attr("asarray")(multioutput, "dtype"_a = float_type());
    return float_type()(np.attr("average")(per_output, "weights"_a = weights));
}

// The warning is issued from the module in `globals` at `lineno`. NaN is returned whatever
// multioutput is.
py::object too_few_rows(py::dict globals, py::handle category, int lineno) {
    rt::warn(globals, category.ptr(), "R^2 score is not well-defined with less than two samples.",
             lineno);
    return py::float_(std::nan(""));
}

}  // namespace tavlo::metrics
