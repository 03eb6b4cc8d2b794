// The class builder: makes a class exactly as a `class` statement would.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/function.hpp"

namespace py = pybind11;

namespace rt {

using Members = std::vector<std::pair<std::string, py::object>>;

// The class that a method body belongs to, filled in once the class is
// built: what the zero-argument super() of a Python method reads (its
// __class__ cell), so that super() names the defining class, not type(self).
using ClassCell = std::shared_ptr<py::object>;
inline ClassCell class_cell() { return std::make_shared<py::object>(); }

// super(<class in cell>, self).
py::object super(const ClassCell& cell, py::handle self);

// A method of class `cls_name` defined in `module` (qualname "Cls.name").
py::object method(py::module_ module, const std::string& cls_name, const std::string& name,
                  std::vector<Param> params, Body body);

// Resolves the metaclass from `bases`, prepares the namespace, enters
// __module__, __qualname__ and `members` in order, and calls the metaclass
// once with the full namespace (so __init_subclass__ hooks see everything).
// The class is bound in `module` under `name`, stored in `cell` when one is
// given, and returned.
py::object build_class(py::module_ module, const std::string& name, py::tuple bases,
                       Members members, const ClassCell& cell = nullptr);

}  // namespace rt
