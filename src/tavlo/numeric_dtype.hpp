// Dispatch from a numpy dtype to the C++ type of its elements, for kernels
// templated over the plain numeric types.
#pragma once

#include <pybind11/numpy.h>

#include <cstdint>

namespace py = pybind11;

namespace tavlo {

// Calls fn(T()) with the C++ type of the elements of `dt` (native byte order
// float64/32 and 8 to 64-bit integers, bool only with `with_bool`) and returns
// true; returns false for every other dtype.
template <class Fn>
bool visit_numeric(const py::dtype& dt, Fn&& fn, bool with_bool = true) {
#define TAVLO_VISIT(T)                  \
    if (dt.is(py::dtype::of<T>())) {    \
        fn(T());                        \
        return true;                    \
    }
    TAVLO_VISIT(double)
    TAVLO_VISIT(float)
    TAVLO_VISIT(std::int64_t)
    TAVLO_VISIT(std::int32_t)
    TAVLO_VISIT(std::int16_t)
    TAVLO_VISIT(std::int8_t)
    TAVLO_VISIT(std::uint64_t)
    TAVLO_VISIT(std::uint32_t)
    TAVLO_VISIT(std::uint16_t)
    TAVLO_VISIT(std::uint8_t)
#undef TAVLO_VISIT
    if (with_bool && dt.is(py::dtype::of<bool>())) {
        fn(bool());
        return true;
    }
    return false;
}

}  // namespace tavlo
