// The inner loop numpy itself runs for a ufunc on float64 operands, so that a
// native kernel can apply numpy's own (SIMD-dispatched) elementwise functions
// and get numpy's results bit for bit.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace rt {

// numpy's inner-loop signature: (args, dimensions, steps, data).
using UfuncInnerLoop = void (*)(char**, const Py_ssize_t*, const Py_ssize_t*, void*);

struct UfuncLoop {
    UfuncInnerLoop fn = nullptr;  // null: no usable loop
    void* data = nullptr;
};

// The loop that `ufunc` runs when all of its operands are float64, read from
// the ufunc's loop table.  `ufunc` must be an exact instance of `ufunc_type`
// (numpy.ufunc) with `nin` inputs and one output; otherwise, or when the
// table has no all-float64 entry, the returned loop is null.
UfuncLoop float64_loop(py::handle ufunc_type, py::handle ufunc, int nin);

}  // namespace rt
