// Names whose modules are not built yet: calling or instantiating one
// raises NotImplementedError naming it.
#pragma once

#include <string>

#include "runtime/semantics.hpp"
#include "runtime/function.hpp"

namespace tavlo {

inline void placeholder(py::module_ m, const std::string& name) {
    rt::def(m, name, {rt::varpos("args"), rt::varkw("kwargs")}, [name](rt::Call&) -> py::object {
        rt::raise(PyExc_NotImplementedError, name + " is not available yet in this build of tavlo");
    });
}

}  // namespace tavlo
