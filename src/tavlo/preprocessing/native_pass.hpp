// The scaler's elementwise work (negate, clip, logarithm or exponential,
// negate) run in one native pass of numpy's own float64 loops, so results
// are numpy's bit for bit, with numpy's floating-point error reporting.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavlo::pre {

struct Pass {
    bool negate_first = false;  // numpy.negative of the input first
    py::object bound;           // numpy.clip(z, bound, None); None: no clip
    py::object f;               // the numpy ufunc applied
    py::object base;            // f(base, z) when set (a float); else f(z)
    bool negate_last = false;   // numpy.negative of the result
};

// The pass over `X`, or a null handle when it cannot run natively (X not a
// contiguous aligned float64 ndarray, functions that are not numpy's own
// ufuncs, a bound or base that is not a float, or floating-point errors
// whose report cannot be reproduced); the caller then runs numpy's
// formulation.  Large inputs are split over the threads that scikit-learn's
// own OpenMP code would use.
py::object native_pass(py::handle np, py::handle X, const Pass& pass);

}  // namespace tavlo::pre
