// Row gathering over raw buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kernels {

// True when every index lies in [0, limit).
bool indices_in_range(const std::int64_t* idx, std::size_t n, std::int64_t limit);

// out row i = source row idx[i].  The source has `ncols` elements of
// `itemsize` bytes per row at the given byte strides; `out` is C-contiguous.
void gather_rows(const char* src, std::ptrdiff_t row_stride, std::ptrdiff_t col_stride,
                 std::size_t ncols, std::size_t itemsize, const std::int64_t* idx, std::size_t n,
                 char* out);

}  // namespace kernels
