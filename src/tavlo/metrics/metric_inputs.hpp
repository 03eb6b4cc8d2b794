// What every metric of tavlo.metrics shares before and after its own
// computation: validation of targets, predictions, weights and the
// multi-output choice; the log transform with its NaN policy; the weighted
// mean over rows; the aggregation over outputs.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "kernels/metric_sums.hpp"
#include "runtime/function.hpp"

namespace py = pybind11;

namespace tavlo::metrics {

// The body of _check_y_true_pred_sample_weight: (y_true, y_pred,
// sample_weight, multioutput) validated.  Reads check_array,
// check_consistent_length and np from the module of `c`.
py::object check_inputs(rt::Call& c);

// The call's y_true, y_pred, sample_weight and multioutput through the
// module's _check_y_true_pred_sample_weight.
std::vector<py::object> validated_inputs(rt::Call& c, py::object allow_nan);

// _validate_nan_policy
void validate_nan_policy(py::handle nan_policy);

// Targets and predictions after the log transform and the NaN policy.
struct Prepared {
    py::object log_true, log_pred, sample_weight, multioutput;
    std::size_t n_rows = 0;  // rows that take part (after "drop")
    // Left to the one who sums the rows (see row_sums.hpp), which does both
    // on the fly: rows that "drop" removes are still in the arrays, and the
    // finiteness test of "raise" is still to be run.
    bool skip_nonfinite = false;
    bool finite_unchecked = false;
    // "drop" selects the rows, which leaves numpy's copies row-major.
    bool rows_selected = false;
    // With skip_nonfinite: the rows kept per chunk of chunk_rows rows, by
    // which the sums find where a thread's share of the kept rows begins.
    std::size_t chunk_rows = 0;
    std::vector<std::size_t> kept_per_chunk;
    std::vector<unsigned char> keep;  // 1 for each row kept, when known
    // Set while the logarithms of a single column are left to the passes
    // that sum them (log_true and log_pred are then unset): the validated
    // inputs, and how to transform and test them.
    struct Pending {
        py::object y_true, y_pred, transform, family;
        kernels::LogTerms terms;
    };
    std::optional<Pending> pending;
    bool reported = false;  // the pending transform's errors and tests are done
};

// _prepare_logs.  With `deferred` the row selection of "drop" and the
// finiteness test of "raise" may be left undone (flags above); without it
// the result is complete.
Prepared prepare_logs(py::handle np, py::handle y_true, py::handle y_pred,
                      py::handle sample_weight, py::handle multioutput, py::handle transform,
                      py::handle family, py::handle nan_policy, bool deferred);

// How every log-space metric begins: the inputs validated (NaN allowed
// under nan_policy="drop"), then prepare_logs, deferred, with numpy's ufunc
// of the `family` ("log1p" or "log10").
Prepared validated_logs(rt::Call& c, const char* family);

// Does with numpy what prepare_logs left undone: the finiteness test, then
// the row selection (computing pending logarithms first).
void settle(py::handle np, Prepared& p);

// Computes pending logarithms whole, reporting their errors and running
// the tests when `report` (as prepare_logs does), silently otherwise.
void materialize(py::handle np, Prepared& p, bool report);

// Prepared values of the linear-space metric: the validated arrays as they are.
Prepared untransformed(py::handle y_true, py::handle y_pred, py::handle sample_weight,
                       py::handle multioutput);

[[noreturn]] void raise_nonfinite_after_log();
[[noreturn]] void raise_all_dropped();
// The domain error of "raise" for the log10 family, else for log1p.
[[noreturn]] void raise_outside_domain(bool log10);

// _weighted_mean_per_output and _aggregate_multioutput.
py::object weighted_mean_per_output(py::handle np, py::handle values, py::handle sample_weight);
py::object aggregate_multioutput(py::handle np, py::handle per_output, py::handle multioutput);

// The warning and result of the R^2 scores and the fractions of variance
// unexplained with fewer than two rows (issued from `globals`' module at `lineno`).
py::object too_few_rows(py::dict globals, py::handle category, int lineno);

}  // namespace tavlo::metrics
