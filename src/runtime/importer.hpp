// Serves the package's modules from inside the extension: a meta-path
// finder and loader over a fixed table of dotted names.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace rt {

using ExecFn = void (*)(py::module_);

struct ModuleEntry {
    const char* name;  // dotted name
    bool is_package;
    ExecFn exec;
};

// Runs the root package's body on `root`: installs the importer for
// `table` (terminated by an entry with a null name) at the front of
// sys.meta_path, installs the exit handling of runtime/threads.hpp, sets the
// root's standard attributes, then `body`.
// On failure the root is removed from sys.modules and the error re-raised.
void exec_root(py::module_ root, const ModuleEntry* table, ExecFn body);

// The file name a module of the package reports (beside the extension file).
py::str module_file(py::module_ module);

}  // namespace rt
