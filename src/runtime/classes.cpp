/*
 * Builds classes as a class statement does: build_class picks the most derived metaclass of the
 * bases, fills the namespace returned by that metaclass's __prepare__, and calls the metaclass
 * once. It then binds the class in the module and stores it in the ClassCell that earlier-made
 * methods read for super().
 */
#include "runtime/classes.hpp"

#include "runtime/semantics.hpp"

namespace rt {

py::object method(py::module_ module, const std::string& cls_name, const std::string& name,
                  std::vector<Param> params, Body body) {
    return make_function(module, name, std::move(params), std::move(body), cls_name + "." + name);
}

namespace {

// The most derived metaclass of the bases, as type.__new__ resolves it.
py::object resolve_metaclass(py::tuple bases) {
    // Starting from type, a base whose metaclass is an ancestor of the winner changes nothing, and
    // with no bases the result is type.
    py::object winner = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    for (py::handle base : bases) {
        py::object t = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(base.ptr())));
        if (PyObject_IsSubclass(winner.ptr(), t.ptr()) == 1) continue;
        if (PyObject_IsSubclass(t.ptr(), winner.ptr()) == 1) {
            winner = t;
            continue;
        }
        raise(PyExc_TypeError,
              "metaclass conflict: the metaclass of a derived class must be a (non-strict) "
              "subclass of the metaclasses of all its bases");
    }
    return winner;
}

}  // namespace

py::object ClassCell::super(py::handle self) const {
    return builtin("super")(*cls_, self);
}

py::object build_class(py::module_ module, const std::string& name, py::tuple bases,
                       Members members, const ClassCell& cell) {
    py::object meta = resolve_metaclass(bases);
    py::object ns = meta.attr("__prepare__")(name, bases);
    // Entered before the members, so a member of the same name replaces them.
    ns[py::str("__module__")] = module.attr("__name__");
    ns[py::str("__qualname__")] = py::str(name);
    for (auto& [key, value] : members) ns[py::str(key)] = value;
    py::object cls = meta(name, bases, ns);
    cell.set(cls);
    module.attr(name.c_str()) = cls;
    return cls;
}

}  // namespace rt
