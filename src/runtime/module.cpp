/*
 * Carries out Python import statements on behalf of module bodies. import_module binds either the
 * imported module or its top-level package. import_from resolves relative imports against the
 * target module's own globals, then binds each requested name, aliases included. exec_exports runs
 * a list of level-1 imports and then sets __all__.
 */
#include "runtime/module.hpp"

#include "runtime/semantics.hpp"

namespace rt {

void import_module(py::module_ m, const char* name, const char* as) {
    py::object mod = py::module_::import(name);
    if (as) {
        m.attr(as) = mod;
    } else {
        // Without an alias, the full dotted name is still imported so that its submodules load,
        // but only the top-level package is bound, e.g. "os.path" binds "os".
        std::string top(name);
        top = top.substr(0, top.find('.'));
        m.attr(top.c_str()) = py::module_::import(top.c_str());
    }
}

void import_from(py::module_ m, const char* module, const std::vector<std::string>& names,
                 int level) {
    py::list fromlist;
    // The fromlist takes the name before any alias, so "x as y" contributes "x".
    for (const std::string& n : names) fromlist.append(n.substr(0, n.find(' ')));
    // The module's globals give the import machinery __package__ and __name__ for resolving a
    // relative level.
    py::dict globals = py::reinterpret_borrow<py::dict>(PyModule_GetDict(m.ptr()));
    PyObject* raw = PyImport_ImportModuleLevel(module, globals.ptr(), nullptr, fromlist.ptr(), level);
    if (!raw) throw py::error_already_set();
    py::object source = py::reinterpret_steal<py::object>(raw);
    for (const std::string& n : names) {
        // For "b as c", sp is 1, so name is "b" and bound is "c"; without " as ", both are "b".
        size_t sp = n.find(" as ");
        std::string name = n.substr(0, sp);
        std::string bound = sp == std::string::npos ? name : n.substr(sp + 4);
        py::object value = get_attr(source, name.c_str(), py::object());
        if (!value) {
            std::string modname = py::str(source.attr("__name__")).cast<std::string>();
            py::object file = get_attr(source, "__file__", py::none());
            std::string msg = "cannot import name '" + name + "' from '" + modname + "'" +
                              (file.is_none() ? std::string(" (unknown location)")
                                              : " (" + str(file) + ")");
            // The error carries name and path keywords, matching the fields the interpreter puts
            // on its own ImportError.
            py::object err = py::reinterpret_borrow<py::object>(PyExc_ImportError)(
                msg, py::arg("name") = modname, py::arg("path") = file);
            PyErr_SetObject(PyExc_ImportError, err.ptr());
            throw py::error_already_set();
        }
        m.attr(bound.c_str()) = value;
    }
}

void exec_exports(py::module_ m, const std::vector<ImportStep>& steps,
                  const std::vector<std::string>& all) {
    for (const ImportStep& step : steps) import_from(m, step.module, step.names, 1);
    py::list names;
    for (const std::string& n : all) names.append(n);
    m.attr("__all__") = names;
}

}  // namespace rt
