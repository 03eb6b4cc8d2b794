// The log preparation in one native pass: the domain test of "raise",
// numpy's own float64 loop of the transform over both arrays (values bit
// for bit numpy's) and the finiteness test or the count of the rows "drop"
// keeps, in chunks of rows split over threads.  numpy's floating-point
// error reports of the transform are replayed by numpy itself on a tiny
// input raising the same errors, in the order of the two transforms.
#pragma once

#include <pybind11/pybind11.h>

#include "kernels/ufunc_chain.hpp"
#include "tavlo/metrics/metric_inputs.hpp"

namespace py = pybind11;

namespace tavlo::metrics {

// prepare_logs (deferred) for two C- or F-contiguous float64 matrices of
// the same shape and one of numpy's own ufuncs as `transform`.  Fills
// p.log_true, p.log_pred and the row counts; raises the metrics' errors
// (`quiet`: neither raises nor reports, for logarithms whose errors and
// tests are already done).  Returns false, having done nothing a caller
// could observe, when the inputs or the transform do not allow it.
bool native_logs(py::handle np, py::handle y_true, py::handle y_pred, py::handle transform,
                 py::handle family, bool raise, bool quiet, Prepared& p);

// Leaves the logarithms of a long single column of the log1p or log10
// family to the passes that sum them (Prepared::pending); under "drop"
// counts the rows kept from the inputs (whose logarithm is finite exactly
// where they are finite and above the domain's bound; the passes verify
// it).  Returns false, having done nothing a caller could observe, when the
// inputs, the weights or the transform do not allow it, or when fewer than
// two rows would be kept.
// Has numpy report the errors (numpy's Fpe* bits) that `log`, the loop of
// `transform`, raised on targets and on predictions, in that order; false,
// reporting nothing, when no input is known to raise them.
bool report_errors(py::handle transform, const kernels::Loop& log, const int errors[2]);

bool defer_logs(py::handle np, py::handle y_true, py::handle y_pred, py::handle transform,
                py::handle family, bool raise, Prepared& p);

}  // namespace tavlo::metrics
