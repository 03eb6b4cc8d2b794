// Assembling an augmented set: the input rows followed by copies of drawn
// rows (optionally noisy), in an optional output order, in one pass.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kernels {

// Source row of each output row: output row i is combined row
// c = order ? order[i] : i, where combined rows 0..n_input-1 are the input
// rows and combined row n_input + k is a copy of input row copies[k].
// Returns false (writing nothing meaningful) if an index is out of range.
bool compose_rows(const std::int64_t* order, std::size_t n_out, std::size_t n_input,
                  const std::int64_t* copies, std::size_t n_copies, std::int64_t* source);

// The same rows as float64, where copy k gets noise row k added:
// out[i, j] = double(src[r, j]) (+ noise[k, j] for copies).  The source holds
// `ncols` elements of type T per row at the given byte strides.  Indices must
// have been checked by compose_rows.
template <typename T>
void assemble_noisy(const char* src, std::ptrdiff_t row_stride, std::ptrdiff_t col_stride,
                    std::size_t ncols, std::size_t n_input, const std::int64_t* copies,
                    const double* noise, const std::int64_t* order, std::size_t n_out,
                    double* out);

}  // namespace kernels
