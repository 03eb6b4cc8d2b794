#include "kernels/member_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernels/pairwise_sum.hpp"
#include "kernels/parallel.hpp"

namespace kernels {

namespace {

// Rows whose members numpy sums pairwise are reduced two at a time, as the
// lanes of one vector as wide as an SSE2 register (the baseline the package
// is built for): every lane gets exactly the scalar operations.
constexpr std::size_t L = 2;
typedef double Lanes __attribute__((vector_size(L * sizeof(double))));

// The members of row i as numpy's reduction sees them: value(i, j).
struct StackedRows {
    const double* a;
    std::size_t m;
    double operator()(std::size_t i, std::size_t j) const { return a[i * m + j]; }
};

// The same values read from each member's own answer.
struct AnswerRows {
    const MemberPrediction* members;
    double operator()(std::size_t i, std::size_t j) const {
        const MemberPrediction& p = members[j];
        return *reinterpret_cast<const double*>(p.data + static_cast<std::ptrdiff_t>(i) * p.row_stride);
    }
};

// The same for answers that are contiguous, where the rows of one member
// are read as a vector.
struct AnswerColumns {
    const double* const* columns;
    double operator()(std::size_t i, std::size_t j) const { return columns[j][i]; }
};

// One output, members along the contiguous axis: each row is one pairwise
// reduction over its m members.
template <bool Weighted, class Rows>
bool rows_pairwise(Rows value, std::size_t begin, std::size_t end, std::size_t m,
                   const double* __restrict w, double divisor, double* __restrict mean_out,
                   double* __restrict spread_out) {
    auto weigh = [w](auto t, std::size_t j) {
        if constexpr (Weighted) return t * w[j];
        else return t;
    };
    double check = 0.0;  // x - x is 0 for every finite x and NaN otherwise
    std::size_t i = begin;
    for (; i + L <= end; i += L) {
        auto member = [&](std::size_t j) {
            Lanes v;
            for (std::size_t r = 0; r < L; ++r) v[r] = value(i + r, j);
            return v;
        };
        const Lanes mean = numpy_sum([&](std::size_t j) { return weigh(member(j), j); }, m) / divisor;
        for (std::size_t r = 0; r < L; ++r) {
            mean_out[i + r] = mean[r];
            check += mean[r] - mean[r];
        }
        if (!spread_out) continue;
        const Lanes var = numpy_sum([&](std::size_t j) {
                              const Lanes d = member(j) - mean;
                              return weigh(d * d, j);
                          }, m) / divisor;
        for (std::size_t r = 0; r < L; ++r) {
            check += var[r] - var[r];
            spread_out[i + r] = std::sqrt(var[r]);
        }
    }
    // The last few rows one at a time.
    for (; i < end; ++i) {
        const double mean = numpy_sum([&](std::size_t j) { return weigh(value(i, j), j); }, m) / divisor;
        mean_out[i] = mean;
        check += mean - mean;
        if (!spread_out) continue;
        const double var = numpy_sum([&](std::size_t j) {
                               const double d = value(i, j) - mean;
                               return weigh(d * d, j);
                           }, m) / divisor;
        check += var - var;
        spread_out[i] = std::sqrt(var);
    }
    return check == 0.0;
}

// acc[l] += x[l], times the member's weight wj when weighted.
template <bool Weighted>
inline void add_member(double* __restrict acc, const double* __restrict x, std::size_t len,
                       double wj) {
    for (std::size_t l = 0; l < len; ++l) {
        if constexpr (Weighted) acc[l] += x[l] * wj;
        else acc[l] += x[l];
    }
}

// acc[l] += (x[l] - mean[l])^2, times wj when weighted.
template <bool Weighted>
inline void add_member_squares(double* __restrict acc, const double* __restrict x,
                               const double* __restrict mean, std::size_t len, double wj) {
    for (std::size_t l = 0; l < len; ++l) {
        const double d = x[l] - mean[l];
        if constexpr (Weighted) acc[l] += (d * d) * wj;
        else acc[l] += d * d;
    }
}

template <bool Weighted>
inline double weight_of(const double* w, std::size_t j) {
    if constexpr (Weighted) return w[j];
    else return 1.0;  // unused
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
        for (std::size_t j = 0; j < m; ++j) add_member<Weighted>(acc, a + j * k, k, weight_of<Weighted>(w, j));
        for (std::size_t c = 0; c < k; ++c) {
            mean[c] = acc[c] / divisor;
            finite &= std::isfinite(mean[c]);
        }
        if (!spread_out) continue;
        for (std::size_t c = 0; c < k; ++c) acc[c] = 0.0;
        for (std::size_t j = 0; j < m; ++j)
            add_member_squares<Weighted>(acc, a + j * k, mean, k, weight_of<Weighted>(w, j));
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
        for (std::size_t j = 0; j < m; ++j)
            add_member<Weighted>(acc, predictions + j * plane + start, len, weight_of<Weighted>(w, j));
        for (std::size_t l = 0; l < len; ++l) {
            mean[l] = acc[l] / divisor;
            check += mean[l] - mean[l];
        }
        if (!spread_out) continue;
        for (std::size_t l = 0; l < len; ++l) acc[l] = 0.0;
        for (std::size_t j = 0; j < m; ++j)
            add_member_squares<Weighted>(acc, predictions + j * plane + start, mean, len,
                                         weight_of<Weighted>(w, j));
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
std::size_t scratch_size(const MemberStatistics& s) { return s.outputs; }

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
    if (k == 1) {
        const StackedRows rows{s.predictions, m};
        return s.weights ? rows_pairwise<true>(rows, begin, end, m, s.weights, divisor, s.mean,
                                               s.spread)
                         : rows_pairwise<false>(rows, begin, end, m, nullptr, divisor, s.mean,
                                                s.spread);
    }
    return s.weights ? rows_sequential<true>(s.predictions, begin, end, m, k, s.weights, divisor,
                                             s.mean, s.spread, scratch)
                     : rows_sequential<false>(s.predictions, begin, end, m, k, nullptr, divisor,
                                              s.mean, s.spread, scratch);
}

// Rows a thread takes at a time.
constexpr std::size_t kBlockRows = 1024;

// Values of the stack a thread holds at a time when it stacks rows itself:
// small enough to stay in its second-level cache.
constexpr std::size_t kBlockValues = 16384;

// range(a, b, scratch) over the `block`-row blocks of `rows`, spread over
// threads, each thread with `per_thread` doubles of scratch space; true
// when it is for every block.
template <class Range>
bool over_blocks(std::size_t rows, std::size_t block, int n_threads, std::size_t per_thread,
                 Range&& range) {
    const std::size_t t = shares(rows, block, n_threads);
    std::vector<double> scratch(t * per_thread);
    std::vector<char> finite(t, 1);
    for_each_block(rows, block, n_threads, [&](std::size_t k, std::size_t a, std::size_t b) {
        if (!range(a, b, scratch.data() + k * per_thread)) finite[k] = 0;
    });
    return std::all_of(finite.begin(), finite.end(), [](char f) { return f != 0; });
}

}  // namespace

bool member_statistics(const MemberStatistics& s, int n_threads) {
    return over_blocks(s.rows, kBlockRows, n_threads, scratch_size(s),
                       [&s](std::size_t a, std::size_t b, double* scratch) {
                           return statistics_range(s, a, b, scratch);
                       });
}

bool answer_statistics(const MemberPrediction* members, const MemberStatistics& s, int n_threads) {
    const std::size_t m = s.members, k = s.outputs;
    if (s.layout == MemberLayout::Rows) {
        // One output: the rows are read from the answers where they are.
        const double divisor = s.weights ? s.scale : static_cast<double>(m);
        auto reduce = [&](auto rows) {
            return over_blocks(s.rows, kBlockRows, n_threads, scratch_size(s),
                               [&](std::size_t a, std::size_t b, double*) {
                                   return s.weights
                                              ? rows_pairwise<true>(rows, a, b, m, s.weights, divisor,
                                                                    s.mean, s.spread)
                                              : rows_pairwise<false>(rows, a, b, m, nullptr, divisor,
                                                                     s.mean, s.spread);
                               });
        };
        std::vector<const double*> columns;
        for (std::size_t j = 0; j < m; ++j) {
            if (members[j].row_stride != static_cast<std::ptrdiff_t>(sizeof(double))) break;
            columns.push_back(reinterpret_cast<const double*>(members[j].data));
        }
        if (columns.size() == m) return reduce(AnswerColumns{columns.data()});
        return reduce(AnswerRows{members});
    }
    // Planes: a few rows of every member at a time go into a buffer that
    // stays in the thread's cache, and are reduced there.
    const std::size_t block = std::max<std::size_t>(1, kBlockValues / (m * k));
    return over_blocks(s.rows, block, n_threads, m * block * k,
                       [&](std::size_t a, std::size_t b, double* stack) {
                           bool finite = true;
                           for (std::size_t start = a; start < b; start += block) {
                               const std::size_t len = std::min(block, b - start);
                               concatenate_members(members, m, start, start + len, k, len * k, stack);
                               MemberStatistics part = s;
                               part.predictions = stack;
                               part.rows = len;
                               part.mean = s.mean + start * k;
                               part.spread = s.spread ? s.spread + start * k : nullptr;
                               finite &= statistics_range(part, 0, len, nullptr);
                           }
                           return finite;
                       });
}

}  // namespace kernels
