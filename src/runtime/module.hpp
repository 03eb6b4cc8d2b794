// Import statements for module bodies, and the body of an export-only
// subpackage.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace rt {

// `import <name>` (level 0) or `import <name> as <as>`: binds the module in `m`.
void import_module(py::module_ m, const char* name, const char* as = nullptr);

// `from <module> import a, b as c` at the given relative level; each name is
// bound in `m` in order.  A missing name raises the interpreter's ImportError.
void import_from(py::module_ m, const char* module, const std::vector<std::string>& names,
                 int level = 0);

struct ImportStep {
    const char* module;              // relative to the subpackage
    std::vector<std::string> names;  // bound in this order
};

// A subpackage body: relative imports in table order, then __all__.
void exec_exports(py::module_ m, const std::vector<ImportStep>& steps,
                  const std::vector<std::string>& all);

}  // namespace rt
