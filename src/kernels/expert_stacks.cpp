#include "kernels/expert_stacks.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernels/pairwise_sum.hpp"

namespace kernels {

namespace {

// Column sums of term(i, j) over the k experts, in numpy's order for axis 0:
// pairwise for one column, else row after row, each added to 0.0.
template <class Term>
void sum_terms(std::size_t k, std::size_t m, double* out, Term term) {
    if (m == 1) {
        out[0] = numpy_sum([&](std::size_t i) { return term(i, 0); }, k);
        return;
    }
    for (std::size_t j = 0; j < m; ++j) out[j] = 0.0 + term(0, j);
    for (std::size_t i = 1; i < k; ++i)
        for (std::size_t j = 0; j < m; ++j) out[j] += term(i, j);
}

}  // namespace

void simple_aggregation(const double* means, const double* stds, std::size_t k, std::size_t m,
                        double* out_mean, double* out_std) {
    const double count = static_cast<double>(k);
    sum_terms(k, m, out_mean, [&](std::size_t i, std::size_t j) { return means[i * m + j]; });
    sum_terms(k, m, out_std, [&](std::size_t i, std::size_t j) {
        const double s = stds[i * m + j];
        return s * s;
    });
    for (std::size_t j = 0; j < m; ++j) {
        out_mean[j] = out_mean[j] / count;
        out_std[j] = std::sqrt(out_std[j] / count);
    }
}

void inverse_variance_aggregation(const double* means, const double* stds, std::size_t k,
                                  std::size_t m, double epsilon, double* out_mean, double* out_std) {
    std::vector<double> total(m);
    auto precision = [&](std::size_t i, std::size_t j) {
        const double s = stds[i * m + j];
        return 1.0 / (s * s + epsilon);
    };
    sum_terms(k, m, total.data(), precision);
    sum_terms(k, m, out_mean,
              [&](std::size_t i, std::size_t j) { return precision(i, j) / total[j] * means[i * m + j]; });
    for (std::size_t j = 0; j < m; ++j) out_std[j] = std::sqrt(1.0 / total[j]);
}

void mixture_aggregation(const double* means, const double* stds, const double* w, std::size_t k,
                         std::size_t m, double epsilon, double* out_mean, double* out_std) {
    sum_terms(k, m, out_mean, [&](std::size_t i, std::size_t j) { return w[i] * means[i * m + j]; });
    sum_terms(k, m, out_std, [&](std::size_t i, std::size_t j) {
        const double s = stds[i * m + j];
        const double d = means[i * m + j] - out_mean[j];
        return w[i] * (s * s + d * d);
    });
    for (std::size_t j = 0; j < m; ++j) {
        const double v = out_std[j];
        out_std[j] = std::sqrt(std::isnan(v) ? v : std::max(v, epsilon));
    }
}

namespace {

// An unsigned integer that orders as the double does (-0.0 taken as 0.0, so
// that equal doubles give equal keys); NaN is dealt with by the caller.
inline std::uint64_t order_key(double v) {
    v = v + 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits >> 63) ? ~bits : (bits | 0x8000000000000000ull);
}

inline void copy_row(const double* from, std::size_t o, double* to) {
    if (o == 1) *to = *from;
    else std::copy(from, from + o, to);
}

}  // namespace

namespace {

std::size_t select_by_exchange(const double* const* keys, const double* const* means,
                             const double* const* stds, std::size_t E, std::size_t n, std::size_t o,
                             std::size_t k, double* out_means, double* out_stds, std::uint8_t* flag) {
    // For many experts: the k + 1 smallest keys of a row pass through a sorted run of slots by
    // compare-and-exchange (no data-dependent branches); all-ones marks an
    // empty slot, so a row whose last slot stays empty (keys of +inf) is
    // flagged as well.  Rows go in groups of four: four independent chains.
    constexpr std::size_t G = 4;
    const std::size_t take = std::min(k + 1, E);
    std::vector<std::uint64_t> val(take * G);
    std::vector<std::int64_t> id(take * G);
    std::size_t flagged = 0;
    for (std::size_t j0 = 0; j0 < n; j0 += G) {
        const std::size_t g = std::min(G, n - j0);
        bool nan[G] = {false, false, false, false};
        std::fill(val.begin(), val.end(), ~0ull);
        std::fill(id.begin(), id.end(), -1);
        for (std::size_t e = 0; e < E; ++e) {
            std::uint64_t v[G];
            std::int64_t ie[G];
            for (std::size_t q = 0; q < G; ++q) {
                const double d = keys[e][j0 + (q < g ? q : 0)];
                nan[q] |= std::isnan(d);
                v[q] = order_key(d);
                ie[q] = static_cast<std::int64_t>(e);
            }
            for (std::size_t r = 0; r < take; ++r)
                for (std::size_t q = 0; q < G; ++q) {
                    std::uint64_t& slot = val[r * G + q];
                    std::int64_t& owner = id[r * G + q];
                    const bool lt = v[q] < slot;
                    const std::uint64_t a = slot;
                    const std::int64_t b = owner;
                    slot = lt ? v[q] : a;
                    owner = lt ? ie[q] : b;
                    v[q] = lt ? a : v[q];
                    ie[q] = lt ? b : ie[q];
                }
        }
        for (std::size_t q = 0; q < g; ++q) {
            bool unordered = nan[q] || id[(take - 1) * G + q] < 0;
            for (std::size_t r = 1; r < take; ++r) unordered |= val[(r - 1) * G + q] == val[r * G + q];
            flag[j0 + q] = unordered;
            flagged += unordered;
            if (unordered) continue;
            std::int64_t experts[64];
            const std::int64_t* chosen = experts;
            std::vector<std::int64_t> many;
            if (k > 64) {
                many.resize(k);
                chosen = many.data();
            }
            for (std::size_t r = 0; r < k; ++r) (k > 64 ? many.data() : experts)[r] = id[r * G + q];
            place_experts(means, stds, n, o, j0 + q, chosen, k, out_means, out_stds);
        }
    }
    return flagged;
}

// For few experts: every key's rank among the row's keys (the number of
// smaller keys, equal ones of lower number counted as smaller), counted over
// blocks of rows in loops that compile to vector compares.  A row with NaN
// or equal keys anywhere is flagged.  Built for the widest vector unit the
// machine has (compares are exact at every width).
__attribute__((target_clones("avx512f", "avx2", "default")))
std::size_t select_by_rank(const double* const* keys, const double* const* means,
                           const double* const* stds, std::size_t E, std::size_t n, std::size_t o,
                           std::size_t k, double* out_means, double* out_stds, std::uint8_t* flag) {
    constexpr std::size_t B = 256;
    std::vector<double> rank(E * B), bad(B);
    std::vector<std::int64_t> slot(E);
    std::size_t flagged = 0;
    for (std::size_t j0 = 0; j0 < n; j0 += B) {
        const std::size_t b = std::min(B, n - j0);
        std::fill(rank.begin(), rank.end(), 0.0);
        std::fill(bad.begin(), bad.end(), 0.0);
        double* __restrict nb = bad.data();
        for (std::size_t e = 0; e < E; ++e) {
            const double* __restrict ke = keys[e] + j0;
            double* __restrict re = rank.data() + e * B;
            for (std::size_t j = 0; j < b; ++j) nb[j] += ke[j] != ke[j] ? 1.0 : 0.0;
            for (std::size_t f = 0; f < e; ++f) {
                const double* __restrict kf = keys[f] + j0;
                for (std::size_t j = 0; j < b; ++j) {
                    re[j] += kf[j] <= ke[j] ? 1.0 : 0.0;
                    nb[j] += kf[j] == ke[j] ? 1.0 : 0.0;
                }
            }
            for (std::size_t f = e + 1; f < E; ++f) {
                const double* __restrict kf = keys[f] + j0;
                for (std::size_t j = 0; j < b; ++j) re[j] += kf[j] < ke[j] ? 1.0 : 0.0;
            }
        }
        for (std::size_t j = 0; j < b; ++j) {
            const bool unordered = nb[j] != 0.0;
            flag[j0 + j] = unordered;
            flagged += unordered;
            if (unordered) continue;
            for (std::size_t e = 0; e < E; ++e)
                slot[static_cast<std::size_t>(rank[e * B + j])] = static_cast<std::int64_t>(e);
            place_experts(means, stds, n, o, j0 + j, slot.data(), k, out_means, out_stds);
        }
    }
    return flagged;
}

}  // namespace

std::size_t select_confident(const double* const* keys, const double* const* means,
                             const double* const* stds, std::size_t E, std::size_t n, std::size_t o,
                             std::size_t k, double* out_means, double* out_stds, std::uint8_t* flag) {
    // Counting ranks costs E^2 compares a row, the exchange run E (k + 1)
    // dependent steps; the first wins while E is small.
    if (E <= 24) return select_by_rank(keys, means, stds, E, n, o, k, out_means, out_stds, flag);
    return select_by_exchange(keys, means, stds, E, n, o, k, out_means, out_stds, flag);
}

void place_experts(const double* const* means, const double* const* stds, std::size_t n, std::size_t o,
                   std::size_t row, const std::int64_t* experts, std::size_t k, double* out_means,
                   double* out_stds) {
    for (std::size_t r = 0; r < k; ++r) {
        const std::size_t at = (r * n + row) * o;
        copy_row(means[experts[r]] + row * o, o, out_means + at);
        copy_row(stds[experts[r]] + row * o, o, out_stds + at);
    }
}

void inverse_distance_columns(const double* d, std::size_t n, std::size_t c, double epsilon, double* out) {
    for (std::size_t i = 0; i < n * c; ++i) out[i] = 1.0 / (d[i] + epsilon);
    std::vector<double> total(c);
    sum_terms(n, c, total.data(), [&](std::size_t i, std::size_t j) { return out[i * c + j]; });
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < c; ++j) out[i * c + j] = out[i * c + j] / total[j];
}

}  // namespace kernels
