// SMOTE-style synthetic rows over raw buffers: each lies between a base row
// and one of its neighbours, base + alpha * (neighbour - base), written
// straight into the augmented output after (or permuted among) the input rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kernels {

// neigh[i] = table[base[i], 1 + slot[i]] of a C-contiguous (n_rows, cols)
// neighbour table whose first column is the query row itself.  Returns false
// (writing nothing meaningful) when an index leaves the table.
bool pick_neighbours(const std::int64_t* table, std::size_t n_rows, std::size_t cols,
                     const std::int64_t* base, const std::int64_t* slot, std::size_t n,
                     std::int64_t* neigh);

// True when every order[i] lies in [0, limit).
bool order_in_range(const std::int64_t* order, std::size_t n, std::size_t limit);

// Output row i (ncols float64 values) is combined row c = order ? order[i] : i.
// Combined rows 0..n_input-1 are the input rows converted to double; combined
// row n_input + s is synthetic row s, computed as numpy computes
// base + alpha[:, None] * (neigh - base): the difference in T for floating
// point (single precision for float) and in double for integers and bools
// (both elements converted first, so nothing wraps), times alpha[s], plus the
// base element converted to double.  The source holds `ncols`
// elements of T per row at the given byte strides.  All indices must have
// been checked.
template <typename T>
void interpolate_rows(const char* src, std::ptrdiff_t row_stride, std::ptrdiff_t col_stride,
                      std::size_t ncols, std::size_t n_input, const std::int64_t* base,
                      const std::int64_t* neigh, const double* alpha, const std::int64_t* order,
                      std::size_t n_out, double* out);

}  // namespace kernels
