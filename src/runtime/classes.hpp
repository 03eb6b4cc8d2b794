// The class builder: makes a class exactly as a `class` statement would.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/function.hpp"

namespace py = pybind11;

namespace rt {

using Members = std::vector<std::pair<std::string, py::object>>;

// A method of class `cls_name` defined in `module` (qualname "Cls.name").
py::object method(py::module_ module, const std::string& cls_name, const std::string& name,
                  std::vector<Param> params, Body body);

// Resolves the metaclass from `bases`, prepares the namespace, enters
// __module__, __qualname__ and `members` in order, and calls the metaclass
// once with the full namespace (so __init_subclass__ hooks see everything).
// The class is bound in `module` under `name` and returned.
py::object build_class(py::module_ module, const std::string& name, py::tuple bases,
                       Members members);

}  // namespace rt
