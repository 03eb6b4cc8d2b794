/*
 * Validates neighbour and order indices, then builds the augmented output row by row.
 * pick_neighbours turns each (base, slot) pair into a neighbour row through the neighbour table,
 * and order_in_range checks an optional permutation. Both must succeed before interpolate_rows
 * runs, because it reads base, neigh, order and the source rows without any bounds checks.
 * interpolate_rows then writes each output row either as a converted input row or as a synthetic
 * row between two source rows, hinting the reads for a later output row ahead of time.
 */
#include "kernels/interpolate.hpp"

#include <type_traits>

#include "kernels/elements.hpp"

namespace kernels {

namespace {

// a - b as the synthetic rows take it: in T for floating point (single
// precision for float, as numpy subtracts), and for integers and booleans
// in double, each value converted first, so that it cannot wrap around.
template <typename T>
inline double difference(T a, T b) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<double>(a - b);
    } else {
        // Converting each value first keeps unsigned types from wrapping: for uint8 a = 0 and b =
        // 5 the result is -5.0, not a large positive value.
        return static_cast<double>(a) - static_cast<double>(b);
    }
}

// Prefetch distance, counted in output rows: while row i is computed, the source rows of row i + 8
// are requested.
constexpr std::size_t kAhead = 8;

// A hint only: never faults, so a row of any layout may be named.
inline void prefetch_row(const char* row, std::size_t bytes) {
    // One hint per 64-byte step covers the row from its start.
    for (std::size_t off = 0; off < bytes; off += 64) __builtin_prefetch(row + off);
}

}  // namespace

bool pick_neighbours(const std::int64_t* table, std::size_t n_rows, std::size_t cols,
                     const std::int64_t* base, const std::int64_t* slot, std::size_t n,
                     std::int64_t* neigh) {
    const auto rows = static_cast<std::int64_t>(n_rows);
    const auto width = static_cast<std::int64_t>(cols);
    for (std::size_t i = 0; i < n; ++i) {
        // The + 1 skips column 0, which holds the query row, so with cols = 6 a slot may be 0..4
        // and reads columns 1..5.
        if (base[i] < 0 || base[i] >= rows || slot[i] < 0 || slot[i] + 1 >= width) return false;
        const std::int64_t v = table[base[i] * width + 1 + slot[i]];
        // The stored neighbour must itself be a valid row, because interpolate_rows reads it as a
        // source row.
        if (v < 0 || v >= rows) return false;
        neigh[i] = v;
    }
    return true;
}

bool order_in_range(const std::int64_t* order, std::size_t n, std::size_t limit) {
    const auto lim = static_cast<std::int64_t>(limit);
    for (std::size_t i = 0; i < n; ++i)
        if (order[i] < 0 || order[i] >= lim) return false;
    return true;
}

template <typename T>
void interpolate_rows(const char* src, std::ptrdiff_t row_stride, std::ptrdiff_t col_stride,
                      std::size_t ncols, std::size_t n_input, const std::int64_t* base,
                      const std::int64_t* neigh, const double* alpha, const std::int64_t* order,
                      std::size_t n_out, double* out) {
    const auto n_in = static_cast<std::int64_t>(n_input);
    const std::size_t row_bytes = ncols * static_cast<std::size_t>(col_stride < 0 ? -col_stride : col_stride);
    // Source rows are read in random order: fetch those of a later output
    // row ahead, so that the memory reads overlap.
    auto fetch_ahead = [&](std::size_t i) {
        // Same row choice as the main loop, so the prefetched rows are the ones that row i will
        // later read.
        const std::int64_t c = order ? order[i] : static_cast<std::int64_t>(i);
        if (c < n_in) {
            prefetch_row(src + c * row_stride, row_bytes);
        } else {
            // A synthetic row reads two source rows, so both are prefetched.
            prefetch_row(src + base[c - n_in] * row_stride, row_bytes);
            prefetch_row(src + neigh[c - n_in] * row_stride, row_bytes);
        }
    };
    for (std::size_t i = 0; i < n_out; ++i) {
        if (i + kAhead < n_out) fetch_ahead(i + kAhead);
        const std::int64_t c = order ? order[i] : static_cast<std::int64_t>(i);
        double* dst = out + i * ncols;
        // Indices below n_input name input rows; those at or above it name synthetic row c -
        // n_input in base, neigh and alpha.
        if (c < n_in) {
            row_as_double<T>(src + c * row_stride, col_stride, ncols, dst);
            continue;
        }
        const std::int64_t s = c - n_in;
        const char* b = src + base[s] * row_stride;
        const char* n = src + neigh[s] * row_stride;
        const double a = alpha[s];
        for (std::size_t j = 0; j < ncols; ++j) {
            const T bj = element<T>(b, j, col_stride);
            const double product = a * difference<T>(element<T>(n, j, col_stride), bj);
            // With int32 base 10, neighbour 4 and alpha 0.25: difference -6.0, product -1.5,
            // result 8.5.
            dst[j] = static_cast<double>(bj) + product;
        }
    }
}

#define TAVLO_INTERPOLATE(T)                                                                    \
    template void interpolate_rows<T>(const char*, std::ptrdiff_t, std::ptrdiff_t, std::size_t,  \
                                      std::size_t, const std::int64_t*, const std::int64_t*,     \
                                      const double*, const std::int64_t*, std::size_t, double*);
// The template is defined only in this file, so each element type that callers use is instantiated
// here.
TAVLO_INTERPOLATE(double)
TAVLO_INTERPOLATE(float)
TAVLO_INTERPOLATE(std::int64_t)
TAVLO_INTERPOLATE(std::int32_t)
TAVLO_INTERPOLATE(std::int16_t)
TAVLO_INTERPOLATE(std::int8_t)
TAVLO_INTERPOLATE(std::uint64_t)
TAVLO_INTERPOLATE(std::uint32_t)
TAVLO_INTERPOLATE(std::uint16_t)
TAVLO_INTERPOLATE(std::uint8_t)
TAVLO_INTERPOLATE(bool)
#undef TAVLO_INTERPOLATE

}  // namespace kernels
