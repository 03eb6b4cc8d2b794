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

// A method of class `cls_name` defined in `module` (qualname "Cls.name").
py::object method(py::module_ module, const std::string& cls_name, const std::string& name,
                  std::vector<Param> params, Body body);

// What a method's zero-argument super() reads: the class that defines the
// method.  Methods capture the cell before the class exists; build_class
// fills it in once the metaclass has made the class.
class ClassCell {
public:
    // super(<defining class>, self)
    py::object super(py::handle self) const;
    void set(py::object cls) const { *cls_ = std::move(cls); }

private:
    std::shared_ptr<py::object> cls_ = std::make_shared<py::object>();
};

// Resolves the metaclass from `bases`, prepares the namespace, enters
// __module__, __qualname__ and `members` in order, and calls the metaclass
// once with the full namespace (so __init_subclass__ hooks see everything).
// The class is bound in `module` under `name`, stored in `cell` and returned.
py::object build_class(py::module_ module, const std::string& name, py::tuple bases,
                       Members members, const ClassCell& cell = ClassCell());

}  // namespace rt
