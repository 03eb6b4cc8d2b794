// Per-column histogram weights over raw buffers: the bin of every value
// (numpy.searchsorted(edges, v, side="right") - 1, clipped to the bins) and
// the gather of a per-bin table, combined straight into an output row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kernels {

// How a column's gathered weights enter the output row `out`.
enum class Combine {
    Store,     // out[i] = w[i]
    SumFirst,  // out[i] = 0.0 + w[i]       (first row of an add-reduction)
    Sum,       // out[i] = out[i] + w[i]
    MaxFirst,  // out[i] = w[i]             (first row of a maximum-reduction)
    Max,       // out[i] = maximum(out[i], w[i]), NaN propagating as numpy's
};

// True when the edges can be searched: at least two, none NaN, non-decreasing.
bool edges_searchable(const double* edges, std::size_t n_edges);

// The bin of each of `n` values of type T (read `stride` bytes apart,
// converted to double) against searchable `edges`: the index of the last edge
// that is <= the value, clipped to [0, n_edges - 2]; a NaN value lands in the
// last bin, as numpy's searchsorted sorts NaN last.  `table` holds
// n_edges - 1 entries; table[bin] is combined into out[i].
template <typename T>
void place_and_gather(const char* values, std::ptrdiff_t stride, std::size_t n,
                      const double* edges, std::size_t n_edges, const double* table,
                      Combine how, double* out);

// Combines a whole row `w` (or, with `w` null, the constant `fill`) into out.
void combine_row(const double* w, double fill, std::size_t n, Combine how, double* out);

// out[i] = out[i] / k (the division that ends a mean over k rows).
void divide(double* out, std::size_t n, double k);

// dst (d rows of n elements, C-contiguous) = the transpose of an (n, d) source
// with the given byte strides; elements of `itemsize` bytes copied bytewise.
void transpose(const char* src, std::ptrdiff_t row_stride, std::ptrdiff_t col_stride,
               std::size_t n, std::size_t d, std::size_t itemsize, char* dst);

}  // namespace kernels
