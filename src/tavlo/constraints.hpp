// Constraint objects of scikit-learn's parameter validation, made from the
// Interval, Integral, Real and StrOptions that module `m` imported.
#pragma once

#include <initializer_list>

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavlo {

// Interval(Real, lower, None, closed=closed) and the same over Integral.
py::object real_interval(py::module_ m, py::object lower, const char* closed);
py::object integral_interval(py::module_ m, py::object lower, const char* closed);
// StrOptions({options})
py::object str_options(py::module_ m, std::initializer_list<const char*> options);

}  // namespace tavlo
