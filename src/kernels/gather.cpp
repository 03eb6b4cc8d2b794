/*
 * Copies chosen rows of a strided buffer into a contiguous one. Indices should pass
 * indices_in_range first, because gather_rows reads idx[i] * row_stride without checking.
 */
#include "kernels/gather.hpp"

#include <cstring>

namespace kernels {

bool indices_in_range(const std::int64_t* idx, std::size_t n, std::int64_t limit) {
    for (std::size_t i = 0; i < n; ++i)
        if (idx[i] < 0 || idx[i] >= limit) return false;
    return true;
}

void gather_rows(const char* src, std::ptrdiff_t row_stride, std::ptrdiff_t col_stride,
                 std::size_t ncols, std::size_t itemsize, const std::int64_t* idx, std::size_t n,
                 char* out) {
    const std::size_t row_bytes = ncols * itemsize;
    // If the elements of a row are packed, each row is one memcpy. Otherwise each element is
    // copied on its own at its byte stride.
    if (col_stride == static_cast<std::ptrdiff_t>(itemsize)) {
        for (std::size_t i = 0; i < n; ++i)
            std::memcpy(out + i * row_bytes, src + idx[i] * row_stride, row_bytes);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const char* row = src + idx[i] * row_stride;
        char* dst = out + i * row_bytes;
        for (std::size_t j = 0; j < ncols; ++j)
            std::memcpy(dst + j * itemsize, row + static_cast<std::ptrdiff_t>(j) * col_stride, itemsize);
    }
}

}  // namespace kernels
