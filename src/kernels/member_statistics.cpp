#include "kernels/member_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernels/pairwise_sum.hpp"

namespace kernels {

namespace {

// Members along the contiguous axis: each row is one pairwise reduction.
// A row's terms are formed first into a small buffer, so that both the
// terms and the pairwise sum over them vectorise.
template <bool Weighted>
bool rows_pairwise(const double* __restrict predictions, std::size_t rows, std::size_t m,
                   const double* __restrict w, double divisor, double* __restrict mean_out,
                   double* __restrict spread_out) {
    std::vector<double> buffer(m);
    double* __restrict terms = buffer.data();
    auto sum = [terms, m] { return numpy_sum([terms](std::size_t j) { return terms[j]; }, m); };
    bool finite = true;
    for (std::size_t i = 0; i < rows; ++i) {
        const double* __restrict a = predictions + i * m;
        for (std::size_t j = 0; j < m; ++j) {
            if constexpr (Weighted) terms[j] = a[j] * w[j];
            else terms[j] = a[j];
        }
        const double mean = sum() / divisor;
        mean_out[i] = mean;
        finite &= std::isfinite(mean);
        if (!spread_out) continue;
        for (std::size_t j = 0; j < m; ++j) {
            const double d = a[j] - mean;
            if constexpr (Weighted) terms[j] = (d * d) * w[j];
            else terms[j] = d * d;
        }
        const double var = sum() / divisor;
        finite &= std::isfinite(var);
        spread_out[i] = std::sqrt(var);
    }
    return finite;
}

// Several outputs: numpy adds member after member into each output.
template <bool Weighted>
bool rows_sequential(const double* __restrict predictions, std::size_t rows, std::size_t m,
                     std::size_t k, const double* __restrict w, double divisor,
                     double* __restrict mean_out, double* __restrict spread_out) {
    std::vector<double> scratch(k);
    double* __restrict acc = scratch.data();
    bool finite = true;
    for (std::size_t i = 0; i < rows; ++i) {
        const double* __restrict a = predictions + i * m * k;
        double* __restrict mean = mean_out + i * k;
        for (std::size_t c = 0; c < k; ++c) acc[c] = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            const double* __restrict row = a + j * k;
            if constexpr (Weighted) {
                const double wj = w[j];
                for (std::size_t c = 0; c < k; ++c) acc[c] += row[c] * wj;
            } else {
                for (std::size_t c = 0; c < k; ++c) acc[c] += row[c];
            }
        }
        for (std::size_t c = 0; c < k; ++c) {
            mean[c] = acc[c] / divisor;
            finite &= std::isfinite(mean[c]);
        }
        if (!spread_out) continue;
        for (std::size_t c = 0; c < k; ++c) acc[c] = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            const double* __restrict row = a + j * k;
            if constexpr (Weighted) {
                const double wj = w[j];
                for (std::size_t c = 0; c < k; ++c) {
                    const double d = row[c] - mean[c];
                    acc[c] += (d * d) * wj;
                }
            } else {
                for (std::size_t c = 0; c < k; ++c) {
                    const double d = row[c] - mean[c];
                    acc[c] += d * d;
                }
            }
        }
        double* __restrict spread = spread_out + i * k;
        for (std::size_t c = 0; c < k; ++c) {
            const double var = acc[c] / divisor;
            finite &= std::isfinite(var);
            spread[c] = std::sqrt(var);
        }
    }
    return finite;
}

// Members one plane after another: tiles of the (rows x outputs) plane take
// the members in turn, in a tile that stays in the first-level cache.
template <bool Weighted>
bool planes(const double* __restrict predictions, std::size_t plane, std::size_t m,
            const double* __restrict w, double divisor, double* __restrict mean_out,
            double* __restrict spread_out) {
    constexpr std::size_t kTile = 1024;
    double acc[kTile];
    double check = 0.0;  // x - x is 0 for every finite x and NaN otherwise
    for (std::size_t start = 0; start < plane; start += kTile) {
        const std::size_t len = std::min(kTile, plane - start);
        double* __restrict mean = mean_out + start;
        for (std::size_t l = 0; l < len; ++l) acc[l] = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            const double* __restrict a = predictions + j * plane + start;
            if constexpr (Weighted) {
                const double wj = w[j];
                for (std::size_t l = 0; l < len; ++l) acc[l] += a[l] * wj;
            } else {
                for (std::size_t l = 0; l < len; ++l) acc[l] += a[l];
            }
        }
        for (std::size_t l = 0; l < len; ++l) {
            mean[l] = acc[l] / divisor;
            check += mean[l] - mean[l];
        }
        if (!spread_out) continue;
        for (std::size_t l = 0; l < len; ++l) acc[l] = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            const double* __restrict a = predictions + j * plane + start;
            if constexpr (Weighted) {
                const double wj = w[j];
                for (std::size_t l = 0; l < len; ++l) {
                    const double d = a[l] - mean[l];
                    acc[l] += (d * d) * wj;
                }
            } else {
                for (std::size_t l = 0; l < len; ++l) {
                    const double d = a[l] - mean[l];
                    acc[l] += d * d;
                }
            }
        }
        double* __restrict spread = spread_out + start;
        for (std::size_t l = 0; l < len; ++l) {
            const double var = acc[l] / divisor;
            check += var - var;
            spread[l] = std::sqrt(var);
        }
    }
    return check == 0.0;
}

}  // namespace

bool member_statistics(const MemberStatistics& s) {
    const double divisor = s.weights ? s.scale : static_cast<double>(s.members);
    if (s.layout == MemberLayout::Planes)
        return s.weights ? planes<true>(s.predictions, s.rows * s.outputs, s.members, s.weights,
                                        divisor, s.mean, s.spread)
                         : planes<false>(s.predictions, s.rows * s.outputs, s.members, nullptr,
                                         divisor, s.mean, s.spread);
    if (s.outputs == 1)
        return s.weights ? rows_pairwise<true>(s.predictions, s.rows, s.members, s.weights, divisor,
                                               s.mean, s.spread)
                         : rows_pairwise<false>(s.predictions, s.rows, s.members, nullptr, divisor,
                                                s.mean, s.spread);
    return s.weights ? rows_sequential<true>(s.predictions, s.rows, s.members, s.outputs, s.weights,
                                             divisor, s.mean, s.spread)
                     : rows_sequential<false>(s.predictions, s.rows, s.members, s.outputs, nullptr,
                                              divisor, s.mean, s.spread);
}

}  // namespace kernels
