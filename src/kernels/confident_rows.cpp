#include "kernels/confident_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kernels {

namespace {

// Eight rows side by side in one vector: every step below runs on eight
// rows at once, lane by lane exactly as on one row (IEEE operations
// round the same in any lane).  The helpers are always inlined into the
// functions built for each vector unit, so that no vector crosses a call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
using v8d = double __attribute__((vector_size(64)));
using v8l = std::int64_t __attribute__((vector_size(64)));
constexpr std::size_t L = 8;

#define TAVLO_INLINE __attribute__((always_inline)) inline

TAVLO_INLINE void load(v8d& v, const double* p) { std::memcpy(&v, p, sizeof v); }
TAVLO_INLINE void load(double& v, const double* p) { v = *p; }
TAVLO_INLINE void splat(v8d& v, double x) { v = v8d{} + x; }
TAVLO_INLINE void splat(double& v, double x) { v = x; }
TAVLO_INLINE bool lane(const v8l& m, std::size_t q) { return m[q] != 0; }
TAVLO_INLINE bool lane(bool m, std::size_t) { return m; }
TAVLO_INLINE double lane(const v8d& v, std::size_t q) { return v[q]; }
TAVLO_INLINE double lane(double v, std::size_t) { return v; }

// The k answers (means m, standard deviations s, in the order chosen)
// combined: the mean, and the value whose root is the standard deviation.
// Sums run over the experts in order, each added to 0.0, as numpy's
// reduction over axis 0 of a stack of more than one column does (so that
// -0.0 terms give 0.0).
template <class V, std::size_t N>
TAVLO_INLINE void combine(Aggregation how, const V (&m)[N], const V (&s)[N], std::size_t k, double epsilon,
                          V& mean, V& var) {
    k = std::min(std::max<std::size_t>(k, 1), N);  // 1 <= k <= N: the bounds the loops rely on
    const double count = static_cast<double>(k);
    switch (how) {
        case Aggregation::Simple: {
            V sm = 0.0 + m[0], ss = s[0] * s[0];
            for (std::size_t r = 1; r < k; ++r) {
                sm = sm + m[r];
                ss = ss + s[r] * s[r];
            }
            mean = sm / count;
            var = ss / count;
            return;
        }
        case Aggregation::InverseVariance: {
            V p[N];
            for (std::size_t r = 0; r < k; ++r) p[r] = 1.0 / (s[r] * s[r] + epsilon);
            V total = p[0];  // positive: no signed zero to settle
            for (std::size_t r = 1; r < k; ++r) total = total + p[r];
            V sm = 0.0 + p[0] / total * m[0];
            for (std::size_t r = 1; r < k; ++r) sm = sm + p[r] / total * m[r];
            mean = sm;
            var = 1.0 / total;
            return;
        }
        case Aggregation::Mixture:
        default: {
            const double w = 1.0 / count;
            V sm = 0.0 + w * m[0];
            for (std::size_t r = 1; r < k; ++r) sm = sm + w * m[r];
            V d = m[0] - sm;
            V sv = w * (s[0] * s[0] + d * d);
            for (std::size_t r = 1; r < k; ++r) {
                d = m[r] - sm;
                sv = sv + w * (s[r] * s[r] + d * d);
            }
            V floor;
            splat(floor, epsilon);
            mean = sm;
            var = sv < floor ? floor : sv;  // NaN stays NaN, as numpy.maximum keeps it
            return;
        }
    }
}

// The TAKE smallest keys of the lanes' rows, ascending, each with its
// payload (the expert's mean, or with `ids` the expert's number), passed
// through a sorted run of slots by compare-and-exchange: no branch depends
// on the data.  `bad` marks lanes whose order is not settled by the keys
// alone: NaN, an empty or +inf slot, or two equal keys among the slots.
template <class V, std::size_t TAKE, class M>
TAVLO_INLINE void choose(const ExpertAnswers& a, bool ids, std::size_t j, V* sk, V* sp, M& bad) {
    V inf;
    splat(inf, std::numeric_limits<double>::infinity());
    for (std::size_t r = 0; r < TAKE; ++r) {
        sk[r] = inf;
        splat(sp[r], -1.0);
    }
    M nan = inf != inf;
    for (std::size_t e = 0; e < a.experts; ++e) {
        V v, p;
        load(v, a.keys[e] + j);
        if (ids) splat(p, static_cast<double>(e));
        else load(p, a.means[e] + j);
        nan = nan | (v != v);
        for (std::size_t r = 0; r < TAKE; ++r) {
            const auto lt = v < sk[r];
            const V held = sk[r], held_p = sp[r];
            sk[r] = lt ? v : held;
            sp[r] = lt ? p : held_p;
            v = lt ? held : v;
            p = lt ? held_p : p;
        }
    }
    bad = nan | (sk[TAKE - 1] == inf);
    for (std::size_t r = 1; r < TAKE; ++r) bad = bad | (sk[r - 1] == sk[r]);
}

// Rows [j, j + lanes) of one output each: chosen, combined, written.
template <class V, std::size_t TAKE>
TAVLO_INLINE std::size_t one_output(const ExpertAnswers& a, std::size_t k, Aggregation how, double epsilon,
                                    std::size_t j, double* out_mean, double* out_std, std::uint8_t* flag) {
    constexpr std::size_t lanes = sizeof(V) / sizeof(double);
    V sk[TAKE], sp[TAKE], mean{}, var{};
    decltype(sk[0] < sk[0]) bad;
    choose<V, TAKE>(a, false, j, sk, sp, bad);
    combine(how, sp, sk, k, epsilon, mean, var);
    std::size_t flagged = 0;
    for (std::size_t q = 0; q < lanes; ++q) {
        out_mean[j + q] = lane(mean, q);
        out_std[j + q] = std::sqrt(lane(var, q));
        flag[j + q] = lane(bad, q);
        flagged += lane(bad, q);
    }
    return flagged;
}

// The same for several outputs: the chosen experts' numbers, then each
// row's outputs combined one by one.
template <class V, std::size_t TAKE>
TAVLO_INLINE std::size_t several_outputs(const ExpertAnswers& a, std::size_t k, Aggregation how,
                                         double epsilon, std::size_t j, double* out_mean, double* out_std,
                                         std::uint8_t* flag) {
    constexpr std::size_t lanes = sizeof(V) / sizeof(double);
    V sk[TAKE], sp[TAKE];
    decltype(sk[0] < sk[0]) bad;
    choose<V, TAKE>(a, true, j, sk, sp, bad);
    std::size_t flagged = 0;
    for (std::size_t q = 0; q < lanes; ++q) {
        flag[j + q] = lane(bad, q);
        flagged += lane(bad, q);
        if (lane(bad, q)) continue;
        std::int64_t experts[TAKE];
        for (std::size_t r = 0; r < TAKE; ++r) experts[r] = static_cast<std::int64_t>(lane(sp[r], q));
        combine_row(a, j + q, experts, k, how, epsilon, out_mean, out_std);
    }
    return flagged;
}

template <std::size_t TAKE>
TAVLO_INLINE std::size_t rows(const ExpertAnswers& a, std::size_t k, Aggregation how, double epsilon,
                              std::size_t begin, std::size_t end, double* out_mean, double* out_std,
                              std::uint8_t* flag) {
    std::size_t flagged = 0, j = begin;
    if (a.outputs == 1) {
        for (; j + L <= end; j += L)
            flagged += one_output<v8d, TAKE>(a, k, how, epsilon, j, out_mean, out_std, flag);
        for (; j < end; ++j) flagged += one_output<double, TAKE>(a, k, how, epsilon, j, out_mean, out_std, flag);
    } else {
        for (; j + L <= end; j += L)
            flagged += several_outputs<v8d, TAKE>(a, k, how, epsilon, j, out_mean, out_std, flag);
        for (; j < end; ++j)
            flagged += several_outputs<double, TAKE>(a, k, how, epsilon, j, out_mean, out_std, flag);
    }
    return flagged;
}

// Built for the widest vector unit the machine has.
__attribute__((target_clones("avx512f", "avx2", "default")))
std::size_t rows_of(std::size_t take, const ExpertAnswers& a, std::size_t k, Aggregation how, double epsilon,
                    std::size_t begin, std::size_t end, double* out_mean, double* out_std, std::uint8_t* flag) {
    switch (take) {
        case 1: return rows<1>(a, k, how, epsilon, begin, end, out_mean, out_std, flag);
        case 2: return rows<2>(a, k, how, epsilon, begin, end, out_mean, out_std, flag);
        case 3: return rows<3>(a, k, how, epsilon, begin, end, out_mean, out_std, flag);
        case 4: return rows<4>(a, k, how, epsilon, begin, end, out_mean, out_std, flag);
        case 5: return rows<5>(a, k, how, epsilon, begin, end, out_mean, out_std, flag);
        case 6: return rows<6>(a, k, how, epsilon, begin, end, out_mean, out_std, flag);
        case 7: return rows<7>(a, k, how, epsilon, begin, end, out_mean, out_std, flag);
        default: return rows<8>(a, k, how, epsilon, begin, end, out_mean, out_std, flag);
    }
}

#undef TAVLO_INLINE
#pragma GCC diagnostic pop

}  // namespace

std::size_t combine_confident(const ExpertAnswers& a, std::size_t k, Aggregation how, double epsilon,
                              std::size_t begin, std::size_t end, double* out_mean, double* out_std,
                              std::uint8_t* flag) {
    const std::size_t take = k + 1 < a.experts ? k + 1 : a.experts;
    return rows_of(take, a, k, how, epsilon, begin, end, out_mean, out_std, flag);
}

void combine_row(const ExpertAnswers& a, std::size_t row, const std::int64_t* experts, std::size_t k,
                 Aggregation how, double epsilon, double* out_mean, double* out_std) {
    double m[kMaxSlots], s[kMaxSlots];
    for (std::size_t q = 0; q < a.outputs; ++q) {
        const std::size_t at = row * a.outputs + q;
        for (std::size_t r = 0; r < k; ++r) {
            m[r] = a.means[experts[r]][at];
            s[r] = a.stds[experts[r]][at];
        }
        double mean = 0.0, var = 0.0;
        combine(how, m, s, k, epsilon, mean, var);
        out_mean[at] = mean;
        out_std[at] = std::sqrt(var);
    }
}

}  // namespace kernels
