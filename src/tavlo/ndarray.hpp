// What must hold before an array's buffer is read through a raw pointer.
// An object that only looks like an array (another library's array type, a
// subclass with its own indexing) never reaches a buffer read: the callers
// fall back to numpy's own operations on it.
#pragma once

#include <pybind11/numpy.h>

#include <optional>

namespace py = pybind11;

namespace tavlo {

// `obj` as an ndarray when it is exactly numpy's ndarray type; empty for a
// subclass or any other type.
inline std::optional<py::array> exact_ndarray(py::handle obj) {
    if (!obj || Py_TYPE(obj.ptr()) != py::detail::npy_api::get().PyArray_Type_) return std::nullopt;
    return py::reinterpret_borrow<py::array>(obj);
}

inline bool aligned(const py::array& a) {
    return (a.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0;
}

// In the machine's byte order (or without one, as for single bytes).
inline bool native_byte_order(const py::array& a) {
    const char order = a.dtype().byteorder();
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return order == '=' || order == '|' || order == '>';
#else
    return order == '=' || order == '|' || order == '<';
#endif
}

// The elements are T's in native byte order: compared by kind and size, not
// by the dtype object, since an unpickled or copied dtype is a new object.
template <class T>
bool has_dtype(const py::array& a) {
    const py::dtype mine = a.dtype(), wanted = py::dtype::of<T>();
    return mine.kind() == wanted.kind() && mine.itemsize() == wanted.itemsize() &&
           native_byte_order(a);
}

// Elements may be read through a T* or a typed kernel: aligned, in native
// byte order (the dtype test itself is the caller's).
inline bool typed_readable(const py::array& a) { return aligned(a) && native_byte_order(a); }

// `obj` as a one-dimensional, C-contiguous, typed-readable exact ndarray of
// T (an index or weight vector a kernel reads); empty otherwise.
template <class T>
std::optional<py::array> typed_vector(py::handle obj) {
    std::optional<py::array> a = exact_ndarray(obj);
    if (!a || a->ndim() != 1 || !has_dtype<T>(*a) ||
        !(a->flags() & py::array::c_style) || !typed_readable(*a))
        return std::nullopt;
    return a;
}

}  // namespace tavlo
