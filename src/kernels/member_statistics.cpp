#include "kernels/member_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernels/pairwise_sum.hpp"
#include "kernels/parallel.hpp"

namespace kernels {

namespace {

// Members along the contiguous axis: each row is one pairwise reduction.
// A row's terms are formed first into `terms` (m values), so that both the
// terms and the pairwise sum over them vectorise.
template <bool Weighted>
bool rows_pairwise(const double* __restrict predictions, std::size_t begin, std::size_t end,
                   std::size_t m, const double* __restrict w, double divisor,
                   double* __restrict mean_out, double* __restrict spread_out,
                   double* __restrict terms) {
    auto sum = [terms, m] { return numpy_sum([terms](std::size_t j) { return terms[j]; }, m); };
    bool finite = true;
    for (std::size_t i = begin; i < end; ++i) {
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

// Several outputs: numpy adds member after member into each output; `acc`
// holds k values.
template <bool Weighted>
bool rows_sequential(const double* __restrict predictions, std::size_t begin, std::size_t end,
                     std::size_t m, std::size_t k, const double* __restrict w, double divisor,
                     double* __restrict mean_out, double* __restrict spread_out,
                     double* __restrict acc) {
    bool finite = true;
    for (std::size_t i = begin; i < end; ++i) {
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

// Members one plane (of `plane` values) after another, elements [begin,
// end) of each: tiles of them take the members in turn, in a tile that
// stays in the first-level cache.
template <bool Weighted>
bool planes(const double* __restrict predictions, std::size_t plane, std::size_t begin,
            std::size_t end, std::size_t m, const double* __restrict w, double divisor,
            double* __restrict mean_out, double* __restrict spread_out) {
    constexpr std::size_t kTile = 1024;
    double acc[kTile];
    double check = 0.0;  // x - x is 0 for every finite x and NaN otherwise
    for (std::size_t start = begin; start < end; start += kTile) {
        const std::size_t len = std::min(kTile, end - start);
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

// Doubles of scratch space a thread needs for rows_pairwise or rows_sequential.
std::size_t scratch_size(const MemberStatistics& s) { return std::max(s.members, s.outputs); }

// Rows [begin, end) of `s`.
bool statistics_range(const MemberStatistics& s, std::size_t begin, std::size_t end,
                      double* scratch) {
    const double divisor = s.weights ? s.scale : static_cast<double>(s.members);
    const std::size_t m = s.members, k = s.outputs;
    if (s.layout == MemberLayout::Planes)
        return s.weights ? planes<true>(s.predictions, s.rows * k, begin * k, end * k, m, s.weights,
                                        divisor, s.mean, s.spread)
                         : planes<false>(s.predictions, s.rows * k, begin * k, end * k, m, nullptr,
                                         divisor, s.mean, s.spread);
    if (k == 1)
        return s.weights ? rows_pairwise<true>(s.predictions, begin, end, m, s.weights, divisor,
                                               s.mean, s.spread, scratch)
                         : rows_pairwise<false>(s.predictions, begin, end, m, nullptr, divisor,
                                                s.mean, s.spread, scratch);
    return s.weights ? rows_sequential<true>(s.predictions, begin, end, m, k, s.weights, divisor,
                                             s.mean, s.spread, scratch)
                     : rows_sequential<false>(s.predictions, begin, end, m, k, nullptr, divisor,
                                              s.mean, s.spread, scratch);
}

// Rows handed to a thread at a time.
constexpr std::size_t kShareRows = 4096;

// Values of the stack a thread holds at a time when it stacks rows itself:
// small enough to stay in its second-level cache.
constexpr std::size_t kBlockValues = 16384;

}  // namespace

bool member_statistics(const MemberStatistics& s, int n_threads) {
    const std::size_t t = shares(s.rows, kShareRows, n_threads), per_share = scratch_size(s);
    std::vector<double> scratch(t * per_share);
    std::vector<char> finite(t, 1);
    for_each_share(s.rows, kShareRows, n_threads, [&](std::size_t share, std::size_t a, std::size_t b) {
        finite[share] = statistics_range(s, a, b, scratch.data() + share * per_share);
    });
    return std::all_of(finite.begin(), finite.end(), [](char f) { return f != 0; });
}

bool answer_statistics(const MemberPrediction* members, const MemberStatistics& s, int n_threads) {
    const std::size_t m = s.members, k = s.outputs;
    const std::size_t block = std::max<std::size_t>(1, kBlockValues / (m * k));
    const std::size_t stack_size = m * block * k, per_share = stack_size + scratch_size(s);
    const std::size_t t = shares(s.rows, block, n_threads);
    std::vector<double> buffers(t * per_share);
    std::vector<char> finite(t, 1);
    for_each_share(s.rows, block, n_threads, [&](std::size_t share, std::size_t a, std::size_t b) {
        double* stack = buffers.data() + share * per_share;
        double* scratch = stack + stack_size;
        bool ok = true;
        for (std::size_t start = a; start < b; start += block) {
            const std::size_t len = std::min(block, b - start);
            if (s.layout == MemberLayout::Planes)
                concatenate_members(members, m, start, start + len, k, len * k, stack);
            else
                interleave_members(members, m, start, start + len, stack);
            MemberStatistics part = s;
            part.predictions = stack;
            part.rows = len;
            part.mean = s.mean + start * k;
            part.spread = s.spread ? s.spread + start * k : nullptr;
            ok &= statistics_range(part, 0, len, scratch);
        }
        finite[share] = ok;
    });
    return std::all_of(finite.begin(), finite.end(), [](char f) { return f != 0; });
}

}  // namespace kernels
