/*
 * Gives C++ code Python's behaviour through the C API. Each helper sets the interpreter's error
 * indicator and throws py::error_already_set, so the error surfaces as a normal Python exception.
 * The raise helpers build exceptions, with chaining through __context__ where a handler is
 * involved. The thin wrappers over the object protocol turn a null return into a thrown error and
 * take ownership of new references. Attribute helpers look names up by interned strings. Built-in
 * lookups read the per-thread builtins dict that the call scopes of runtime/threads maintain.
 */
#include "runtime/semantics.hpp"

#include "runtime/threads.hpp"

namespace rt {

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

void raise(PyObject* type, py::handle message) {
    PyErr_SetObject(type, message.ptr());
    throw py::error_already_set();
}

void chain_context(py::error_already_set& later, py::error_already_set& earlier) {
    // PyException_GetContext returns a new reference, so an existing context is released before
    // returning unchanged.
    PyObject* context = PyException_GetContext(later.value().ptr());
    if (context) {
        Py_DECREF(context);
        return;
    }
    // SetContext steals its argument, so a new reference is made by copying earlier.value() and
    // then released into the call.
    PyException_SetContext(later.value().ptr(), py::object(earlier.value()).release().ptr());
}

void raise_in_handler(PyObject* type, const std::string& message, py::error_already_set& caught) {
    py::object context = caught.value();
    py::object exc = py::reinterpret_borrow<py::object>(type)(message);
    // Setting the context before raising mirrors what the interpreter does for a raise inside an
    // except block.
    PyException_SetContext(exc.ptr(), context.release().ptr());  // steals
    // PyErr_Restore keeps the context as set; PyErr_SetObject would replace it.
    PyErr_Restore(Py_NewRef(type), exc.release().ptr(), nullptr);
    throw py::error_already_set();
}

void raise_prefixed(PyObject* type, py::handle prefix, py::error_already_set& caught) {
    py::object message;
    try {
        // If the concatenation or str(e) fails, that failure is raised instead, with the original
        // error chained as its context.
        message = py::reinterpret_borrow<py::object>(prefix) + py::str(caught.value());
    } catch (py::error_already_set& failed) {
        chain_context(failed, caught);  // str(e) failed inside the handler
        throw;
    }
    py::object exc = py::reinterpret_borrow<py::object>(type)(message);
    PyException_SetContext(exc.ptr(), py::object(caught.value()).release().ptr());  // steals
    PyErr_Restore(Py_NewRef(type), exc.release().ptr(), nullptr);
    throw py::error_already_set();
}

void warn(py::dict globals, PyObject* category, const std::string& message, int lineno) {
    // setdefault creates the registry on the first warning, so the record of which locations
    // already warned stays in the module's own globals.
    py::object registry = globals.attr("setdefault")("__warningregistry__", py::dict());
    py::object module = globals["__name__"];
    py::object filename = globals.contains("__file__") ? py::object(globals["__file__"])
                                                        : py::object(module);
    py::str text(message);
    // A negative result means a filter turned the warning into an exception, which is then raised.
    if (PyErr_WarnExplicitObject(category, text.ptr(), filename.ptr(), lineno, module.ptr(),
                                 registry.ptr()) < 0)
        throw py::error_already_set();
}

bool truth(py::handle obj) {
    int r = PyObject_IsTrue(obj.ptr());
    // A -1 from PyObject_IsTrue means __bool__ or __len__ raised, so that error is passed on
    // instead of returning false.
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

py::str name(const char* text) {
    // PyUnicode_InternFromString hands back the same object for equal text, which keeps lookups by
    // name on one cached key.
    PyObject* s = PyUnicode_InternFromString(text);
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

py::object attr(py::handle obj, const char* text) {
    PyObject* v = PyObject_GetAttr(obj.ptr(), name(text).ptr());
    if (!v) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(v);
}

namespace {
// 1 found (*out set), 0 absent (AttributeError swallowed), throws otherwise.
int optional_attr(py::handle obj, const char* text, PyObject** out) {
    *out = PyObject_GetAttr(obj.ptr(), name(text).ptr());
    if (*out) return 1;
    // Any error other than AttributeError is left set and thrown; only AttributeError counts as
    // absence.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return 0;
}
}  // namespace

bool has_attr(py::handle obj, const char* name) {
    PyObject* v = nullptr;
    int r = optional_attr(obj, name, &v);
    // v is null when the attribute is absent, hence Py_XDECREF.
    Py_XDECREF(v);
    return r == 1;
}

py::object get_attr(py::handle obj, const char* name, py::object default_) {
    PyObject* v = nullptr;
    // When the attribute is absent, v stays null and default_ is returned as given; when it is
    // found, the new reference is taken over.
    if (optional_attr(obj, name, &v) == 0) return default_;
    return py::reinterpret_steal<py::object>(v);
}

namespace {
py::object compare(py::handle a, py::handle b, int op) {
    // The result is returned as the object the comparison produced, so an array comparison yields
    // an array and not a bool.
    PyObject* r = PyObject_RichCompare(a.ptr(), b.ptr(), op);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}
}  // namespace

py::object lt(py::handle a, py::handle b) { return compare(a, b, Py_LT); }
py::object le(py::handle a, py::handle b) { return compare(a, b, Py_LE); }
py::object gt(py::handle a, py::handle b) { return compare(a, b, Py_GT); }
py::object ne(py::handle a, py::handle b) { return compare(a, b, Py_NE); }
py::object eq(py::handle a, py::handle b) { return compare(a, b, Py_EQ); }

std::string str(py::handle obj) { return py::str(obj).cast<std::string>(); }

std::string repr(py::handle obj) { return py::repr(obj).cast<std::string>(); }

py::object percent(py::handle format, py::handle value) {
    // PyNumber_Remainder is the % operator, so a str format does printf-style formatting and
    // numbers take their modulo.
    PyObject* result = PyNumber_Remainder(format.ptr(), value.ptr());
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

std::vector<py::object> unpack(py::handle value, std::size_t n) {
    PyObject* raw = PyObject_GetIter(value.ptr());
    if (!raw) {
        // The interpreter's wording for an object that cannot be iterated.
        PyTypeObject* type = Py_TYPE(value.ptr());
        // The error is reworded only when the type is neither iterable nor a sequence; an
        // exception raised by the object's own __iter__ passes through unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && type->tp_iter == nullptr &&
            !PySequence_Check(value.ptr())) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", type->tp_name);
        }
        throw py::error_already_set();
    }
    std::vector<py::object> items;
    py::iterator it = py::reinterpret_steal<py::iterator>(raw);
    for (; it != py::iterator::sentinel(); ++it) {
        // The check runs before appending, so an iterator is drawn only one item past n. For
        // example, n=2 over [1, 2, 3] fails on the third item, and an endless iterator still stops
        // there.
        if (items.size() == n)
            raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(n) + ")");
        items.push_back(py::reinterpret_borrow<py::object>(*it));
    }
    // For example, n=3 over [1] reports "expected 3, got 1".
    if (items.size() != n)
        raise(PyExc_ValueError, "not enough values to unpack (expected " + std::to_string(n) +
                                    ", got " + std::to_string(items.size()) + ")");
    return items;
}

py::object call_method(py::handle obj, py::handle name, const std::vector<py::handle>& args,
                       py::handle kwnames, const std::vector<py::handle>& kwvalues) {
    const std::size_t n_kw = kwnames ? static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames.ptr())) : 0;
    // A mismatch is a bug in the caller, so a C++ logic_error is thrown instead of a Python
    // exception.
    if (n_kw != kwvalues.size()) throw std::logic_error("call_method: keyword names and values differ");
    std::vector<PyObject*> stack;
    stack.reserve(1 + args.size() + n_kw);
    // obj occupies slot 0 as self; the keyword values follow the positional arguments in the same
    // array, and kwnames names them in order.
    stack.push_back(obj.ptr());
    for (py::handle a : args) stack.push_back(a.ptr());
    for (py::handle v : kwvalues) stack.push_back(v.ptr());
    const std::size_t nargsf = (1 + args.size()) | PY_VECTORCALL_ARGUMENTS_OFFSET;
    PyObject* r = PyObject_VectorcallMethod(name.ptr(), stack.data(), nargsf, n_kw ? kwnames.ptr() : nullptr);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::list list_of(std::initializer_list<py::object> items) {
    py::list out;
    for (const py::object& item : items) out.append(item);
    return out;
}

py::object builtin_in(PyObject* builtins, const char* name) {
    py::object module_dict;
    if (!builtins) {
        // module_dict keeps the builtins dict alive while its raw pointer is in use.
        module_dict = py::module_::import("builtins").attr("__dict__");
        builtins = module_dict.ptr();
    }
    // A missing name raises NameError with the interpreter's wording; a found value is borrowed
    // and becomes an owned reference on return.
    PyObject* b = PyDict_GetItemString(builtins, name);  // borrowed
    if (!b) raise(PyExc_NameError, std::string("name '") + name + "' is not defined");
    return py::reinterpret_borrow<py::object>(b);
}

// current_builtins is null outside any native call, and builtin_in then falls back to the builtins
// module.
py::object builtin(const char* name) { return builtin_in(current_builtins(), name); }

py::object round_to_int(py::handle x) {
    // For example, 2.5 gives 2 and 3.5 gives 4, since round goes to even on halves.
    return builtin("int")(builtin("round")(x));
}

}  // namespace rt
