#include "runtime/ufunc.hpp"

#include <cstring>
#include <string>

namespace rt {

namespace {

// The leading fields of numpy's PyUFuncObject, fixed by numpy's ABI since
// 1.x (later fields are only appended).  Read only after the type test, and
// cross-checked against the ufunc's own Python attributes below.
struct UfuncPrefix {
    PyObject_HEAD
    int nin, nout, nargs;
    int identity;
    UfuncInnerLoop* functions;
    void* const* data;
    int ntypes;
    int reserved1;
    const char* name;
    const char* types;
};

constexpr char kNpyDouble = 12;  // NPY_DOUBLE, stable type number

}  // namespace

UfuncLoop float64_loop(py::handle ufunc_type, py::handle ufunc, int nin) {
    if (reinterpret_cast<PyObject*>(Py_TYPE(ufunc.ptr())) != ufunc_type.ptr()) return {};
    const auto* u = reinterpret_cast<const UfuncPrefix*>(ufunc.ptr());
    // The layout is trusted only when it agrees with what the object reports.
    if (u->nin != nin || u->nout != 1 || u->nargs != nin + 1 || !u->functions || !u->types ||
        !u->name)
        return {};
    if (ufunc.attr("nin").cast<long>() != nin || ufunc.attr("nout").cast<long>() != 1 ||
        ufunc.attr("ntypes").cast<long>() != u->ntypes ||
        std::strcmp(u->name, py::str(ufunc.attr("__name__")).cast<std::string>().c_str()) != 0)
        return {};
    for (int i = 0; i < u->ntypes; ++i) {
        const char* t = u->types + static_cast<std::ptrdiff_t>(i) * u->nargs;
        bool all_double = true;
        for (int j = 0; j < u->nargs; ++j) all_double = all_double && t[j] == kNpyDouble;
        if (!all_double) continue;
        if (!u->functions[i]) return {};
        std::string expected = std::string(nin, 'd') + "->d";
        if (py::str(ufunc.attr("types")[py::int_(i)]).cast<std::string>() != expected) return {};
        return {u->functions[i], u->data ? u->data[i] : nullptr};
    }
    return {};
}

}  // namespace rt
