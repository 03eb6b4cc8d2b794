// Python-semantics helpers: raising, warnings, truth tests, attribute
// tests and formatting, done through the object protocol so that NaN, None,
// numpy scalars and strings behave as the interpreter would.
#pragma once

#include <pybind11/pybind11.h>

#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

#include <initializer_list>
#include <string>
#include <vector>

namespace py = pybind11;

namespace rt {

// Runs `f`, turning any C++ exception into a pending Python exception:
// returns 0, or -1 with the exception set.  A forced unwind (a thread
// ending) is passed on, never swallowed, so this is not noexcept.
template <class F>
int guarded_status(F&& f) {
    try {
        f();
        return 0;
    }
#ifdef __GLIBCXX__
    catch (abi::__forced_unwind&) {
        throw;
    }
#endif
    catch (...) {
        py::detail::try_translate_exceptions();
        return -1;
    }
}

// The same for a step with a result: a new reference, or nullptr with the
// exception set.
template <class F>
PyObject* guarded(F&& f) {
    PyObject* result = nullptr;
    if (guarded_status([&] { result = f().release().ptr(); }) < 0) return nullptr;
    return result;
}

// Raises `type(message)`.
[[noreturn]] void raise(PyObject* type, const std::string& message);

// Raises `type(message)` with the caught exception as its __context__, as a
// raise inside an except block does.
[[noreturn]] void raise_in_handler(PyObject* type, const std::string& message,
                                   py::error_already_set& caught);

// `except Exception as e: raise type(prefix + str(e))`: raises the new error
// with the caught one as its __context__; `prefix` is a str object.
[[noreturn]] void raise_prefixed(PyObject* type, py::handle prefix, py::error_already_set& caught);

// Raises `type(message)` with a message object (already formatted).
[[noreturn]] void raise(PyObject* type, py::handle message);

// Gives `later` the context `earlier` unless it has one already: an error
// raised while `earlier` was being handled, as in an except block.
void chain_context(py::error_already_set& later, py::error_already_set& earlier);

// Issues `category(message)` through the warnings machinery, attributed to
// the module whose namespace is `globals` (its filters and once-per-location
// registry apply as for a warning raised in that module).
void warn(py::dict globals, PyObject* category, const std::string& message, int lineno);

bool truth(py::handle obj);

// The interned str of `text`, as a name in Python source is.  Look names up
// by it in loops: the interpreter's type cache keys attribute lookups by the
// name object's address and keeps a reference to it, so a fresh str for
// every lookup (what obj.attr("name") makes) takes a new cache slot each
// time and stays alive there.
py::str name(const char* text);
// obj.<text>, looked up by the interned name.
py::object attr(py::handle obj, const char* text);
// hasattr that lets every error but AttributeError through.
bool has_attr(py::handle obj, const char* name);
// getattr(obj, name, default) with the same rule.
py::object get_attr(py::handle obj, const char* name, py::object default_);

// Rich comparisons returning the result object (element-wise for arrays);
// pybind11's operators reduce to a bool instead.
py::object lt(py::handle a, py::handle b);
py::object le(py::handle a, py::handle b);
py::object gt(py::handle a, py::handle b);
py::object ne(py::handle a, py::handle b);
py::object eq(py::handle a, py::handle b);

std::string str(py::handle obj);
std::string repr(py::handle obj);
// `format % value` by the interpreter's % operator.
py::object percent(py::handle format, py::handle value);

// The items of `value` unpacked into exactly `n`, as `a, b, c = value`
// does, with the interpreter's error texts.
std::vector<py::object> unpack(py::handle value, std::size_t n);

// obj.name(*args, **dict(zip(kwnames, kwvalues))) through the vectorcall
// protocol: no argument tuple or keyword dict is made for the call (a hot
// loop of calls then leaves no garbage behind for the allocator's free
// lists).  `kwnames` is a tuple of strings, one per keyword value.
py::object call_method(py::handle obj, py::handle name, const std::vector<py::handle>& args,
                       py::handle kwnames = py::handle(), const std::vector<py::handle>& kwvalues = {});

// [a, b, ...] as a new list.
py::list list_of(std::initializer_list<py::object> items);
// The built-in of that name, as a Python function of the running native
// function's module sees it: from that module's __builtins__ (never from the
// caller's frame); outside any native call, from the builtins module.
py::object builtin(const char* name);
// The same lookup in a given builtins dict (null: the builtins module's).
py::object builtin_in(PyObject* builtins, const char* name);
// int(round(x)) with the interpreter's round (halves to even).
py::object round_to_int(py::handle x);

}  // namespace rt
