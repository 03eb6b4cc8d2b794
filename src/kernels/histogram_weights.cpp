#include "kernels/histogram_weights.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kernels {

bool edges_searchable(const double* edges, std::size_t n_edges) {
    if (n_edges < 2) return false;
    for (std::size_t i = 0; i < n_edges; ++i)
        if (std::isnan(edges[i])) return false;
    for (std::size_t i = 1; i < n_edges; ++i)
        if (edges[i] < edges[i - 1]) return false;
    return true;
}

namespace {

// Runs `f(i, x)` -> new out[i] for every i under the chosen combination, so
// that the switch stays outside the loop and Store never reads `out`.
template <class Source>
void combine_each(std::size_t n, Combine how, double* out, Source w) {
    switch (how) {
        case Combine::Store:
        case Combine::MaxFirst:
            for (std::size_t i = 0; i < n; ++i) out[i] = w(i);
            return;
        case Combine::SumFirst:
            for (std::size_t i = 0; i < n; ++i) out[i] = 0.0 + w(i);
            return;
        case Combine::Sum:
            for (std::size_t i = 0; i < n; ++i) out[i] = out[i] + w(i);
            return;
        case Combine::Max:
            // numpy's maximum: the first operand when it is >= the second or NaN.
            for (std::size_t i = 0; i < n; ++i) {
                const double a = out[i], b = w(i);
                out[i] = (a >= b || std::isnan(a)) ? a : b;
            }
            return;
    }
}

// Index of the last edge <= v, clipped to [0, n_bins - 1]; NaN goes last.
// A guess from the even spacing of typical edges is taken when it brackets
// v; otherwise a binary search (std::upper_bound, the first edge > v).
struct Placer {
    const double* edges;
    std::size_t n_edges, n_bins;
    double first, scale;
    bool guess;

    Placer(const double* e, std::size_t m) : edges(e), n_edges(m), n_bins(m - 1) {
        first = e[0];
        const double span = e[m - 1] - e[0];
        guess = std::isfinite(first) && std::isfinite(e[m - 1]) && std::isfinite(span) && span > 0;
        scale = guess ? static_cast<double>(n_bins) / span : 0.0;
        if (!std::isfinite(scale)) guess = false;
    }

    std::size_t operator()(double v) const {
        if (std::isnan(v)) return n_bins - 1;
        if (guess) {
            const double t = (v - first) * scale;
            std::size_t g;
            if (!(t >= 0.0)) g = 0;
            else if (t >= static_cast<double>(n_bins)) g = n_bins - 1;
            else g = static_cast<std::size_t>(t);
            // Bin g holds v when edges[g] <= v < edges[g + 1]; the last bin
            // also takes everything at or above its right edge, the first
            // everything below its left edge.
            const bool lo_ok = g == 0 || edges[g] <= v;
            const bool hi_ok = g == n_bins - 1 || v < edges[g + 1];
            if (lo_ok && hi_ok) return g;
        }
        const double* ub = std::upper_bound(edges, edges + n_edges, v);
        std::size_t i = static_cast<std::size_t>(ub - edges);  // 0..n_edges
        std::size_t b = i == 0 ? 0 : i - 1;
        return b < n_bins ? b : n_bins - 1;
    }
};

}  // namespace

template <typename T>
void place_and_gather(const char* values, std::ptrdiff_t stride, std::size_t n,
                      const double* edges, std::size_t n_edges, const double* table,
                      Combine how, double* out) {
    const Placer place(edges, n_edges);
    combine_each(n, how, out, [&](std::size_t i) {
        T raw;
        std::memcpy(&raw, values + static_cast<std::ptrdiff_t>(i) * stride, sizeof(T));
        return table[place(static_cast<double>(raw))];
    });
}

void combine_row(const double* w, double fill, std::size_t n, Combine how, double* out) {
    if (w)
        combine_each(n, how, out, [w](std::size_t i) { return w[i]; });
    else
        combine_each(n, how, out, [fill](std::size_t) { return fill; });
}

void divide(double* out, std::size_t n, double k) {
    for (std::size_t i = 0; i < n; ++i) out[i] = out[i] / k;
}

void transpose(const char* src, std::ptrdiff_t row_stride, std::ptrdiff_t col_stride,
               std::size_t n, std::size_t d, std::size_t itemsize, char* dst) {
    constexpr std::size_t block = 64;
    for (std::size_t i0 = 0; i0 < n; i0 += block) {
        const std::size_t i1 = std::min(n, i0 + block);
        for (std::size_t j = 0; j < d; ++j) {
            char* out = dst + (j * n + i0) * itemsize;
            const char* in = src + static_cast<std::ptrdiff_t>(i0) * row_stride +
                             static_cast<std::ptrdiff_t>(j) * col_stride;
            for (std::size_t i = i0; i < i1; ++i, out += itemsize, in += row_stride)
                std::memcpy(out, in, itemsize);
        }
    }
}

#define TAVLO_PLACE(T)                                                                     \
    template void place_and_gather<T>(const char*, std::ptrdiff_t, std::size_t,            \
                                      const double*, std::size_t, const double*, Combine,   \
                                      double*);
TAVLO_PLACE(double)
TAVLO_PLACE(float)
TAVLO_PLACE(std::int64_t)
TAVLO_PLACE(std::int32_t)
TAVLO_PLACE(std::int16_t)
TAVLO_PLACE(std::int8_t)
TAVLO_PLACE(std::uint64_t)
TAVLO_PLACE(std::uint32_t)
TAVLO_PLACE(std::uint16_t)
TAVLO_PLACE(std::uint8_t)
#undef TAVLO_PLACE

}  // namespace kernels
