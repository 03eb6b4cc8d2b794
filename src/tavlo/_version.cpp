// tavlo._version: the build's version data.
#include "runtime/semantics.hpp"
#include "tavlo/modules.hpp"

#ifndef TAVLO_COMMIT_ID
#define TAVLO_COMMIT_ID "unknown"
#endif

namespace tavlo {

void exec_version(py::module_ m) {
    // The dict is bound to __annotations__ before it is filled, so the entries set below land in
    // the module's own annotations.
    py::dict annotations;
    m.attr("__annotations__") = annotations;
    py::list all;
    for (const char* n : {"__version__", "__version_tuple__", "version", "version_tuple",
                          "__commit_id__", "commit_id"})
        all.append(n);
    m.attr("__all__") = all;
    m.attr("TYPE_CHECKING") = false;
    py::object object_type = rt::builtin("object");
    // Both names are bound to the builtin object here, and the annotation lines below read them
    // back from the module, so those annotations hold object.
    m.attr("VERSION_TUPLE") = object_type;
    m.attr("COMMIT_ID") = object_type;

    // Annotations are evaluated as the statements run: the two type names
    // are read from the module at that moment.
    py::object str_type = rt::builtin("str");
    annotations["version"] = str_type;
    annotations["__version__"] = str_type;
    annotations["__version_tuple__"] = m.attr("VERSION_TUPLE");
    annotations["version_tuple"] = m.attr("VERSION_TUPLE");
    annotations["commit_id"] = m.attr("COMMIT_ID");
    annotations["__commit_id__"] = m.attr("COMMIT_ID");

    // The string and the tuple below carry the same version and must be changed together.
    py::str version("0.0.16");
    m.attr("__version__") = version;
    m.attr("version") = version;
    py::tuple version_tuple = py::make_tuple(0, 0, 16);
    m.attr("__version_tuple__") = version_tuple;
    m.attr("version_tuple") = version_tuple;
    // Taken from TAVLO_COMMIT_ID, which falls back to "unknown" when the build defines none.
    py::str commit_id(TAVLO_COMMIT_ID);
    m.attr("__commit_id__") = commit_id;
    m.attr("commit_id") = commit_id;
}

}  // namespace tavlo
