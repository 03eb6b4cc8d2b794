// Reading typed elements of a strided row, shared by the row kernels.
#pragma once

#include <cstddef>

namespace kernels {

// Element j of a row whose elements of type T lie `col_stride` bytes apart.
template <typename T>
inline T element(const char* row, std::size_t j, std::ptrdiff_t col_stride) {
    return *reinterpret_cast<const T*>(row + static_cast<std::ptrdiff_t>(j) * col_stride);
}

// A numpy bool is a byte that may hold any value (frombuffer, views); numpy
// reads every nonzero byte as True.  Reading it as a C++ bool would be
// undefined for values other than 0 and 1.
template <>
inline bool element<bool>(const char* row, std::size_t j, std::ptrdiff_t col_stride) {
    return *reinterpret_cast<const unsigned char*>(row + static_cast<std::ptrdiff_t>(j) * col_stride) != 0;
}

// dst[j] = double(element j of the row), for j < ncols.
template <typename T>
inline void row_as_double(const char* row, std::ptrdiff_t col_stride, std::size_t ncols,
                          double* dst) {
    for (std::size_t j = 0; j < ncols; ++j) dst[j] = static_cast<double>(element<T>(row, j, col_stride));
}

}  // namespace kernels
