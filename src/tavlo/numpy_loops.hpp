// numpy's own float64 loops run natively, and their floating-point errors
// handed back to numpy to report.
#pragma once

#include <pybind11/numpy.h>

#include <functional>
#include <vector>

#include "kernels/ufunc_chain.hpp"

namespace py = pybind11;

namespace tavlo {

// The float64 inner loop of `ufunc` with `nin` inputs (fn null when it is
// not one of numpy's ufuncs or has no such loop).
kernels::Loop numpy_loop(py::handle np, py::handle ufunc, int nin);

// A one-dimensional float64 array of `values` (the probes of
// kernels::error_probe, which numpy then runs through the step itself).
py::array_t<double> float64_array(const std::vector<double>& values);

// One step of a native pass whose floating-point errors numpy is to report
// (by np.errstate: warn, raise, call, ...) as after its own call of that
// step: `errors` raised by the clip (`clip`) or the function of `chain`,
// replayed by `run`, numpy's own step, on a small input raising the same.
struct ErrorReplay {
    const kernels::Chain& chain;
    bool clip;
    int errors;
    std::function<void(py::array_t<double>)> run;
};

// Finds a probe for every step that raised errors, then runs those steps on
// their probes in order.  False, with nothing run, when a probe cannot be
// found (the caller then lets numpy do the whole work).
bool replay_errors(const std::vector<ErrorReplay>& steps);

}  // namespace tavlo
