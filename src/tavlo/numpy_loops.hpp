// numpy's own float64 loops run natively, and their floating-point errors
// handed back to numpy to report.
#pragma once

#include <pybind11/numpy.h>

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

}  // namespace tavlo
