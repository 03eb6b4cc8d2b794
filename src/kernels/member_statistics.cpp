#include "kernels/member_statistics.hpp"

#include <cmath>
#include <vector>

#include "kernels/pairwise_sum.hpp"

namespace kernels {

namespace {

// Members along the contiguous axis: each row is one pairwise reduction.
bool rows_pairwise(const MemberStatistics& s) {
    const std::size_t m = s.members;
    const double* w = s.weights;
    const double divisor = w ? s.scale : static_cast<double>(m);
    bool finite = true;
    for (std::size_t i = 0; i < s.rows; ++i) {
        const double* a = s.predictions + i * m;
        const double mean =
            (w ? numpy_sum([a, w](std::size_t j) { return a[j] * w[j]; }, m)
               : numpy_sum([a](std::size_t j) { return a[j]; }, m)) /
            divisor;
        s.mean[i] = mean;
        finite &= std::isfinite(mean);
        if (!s.spread) continue;
        auto square = [a, mean](std::size_t j) {
            const double d = a[j] - mean;
            return d * d;
        };
        const double var =
            (w ? numpy_sum([&square, w](std::size_t j) { return square(j) * w[j]; }, m)
               : numpy_sum(square, m)) /
            divisor;
        finite &= std::isfinite(var);
        s.spread[i] = std::sqrt(var);
    }
    return finite;
}

// Several outputs: numpy adds member after member into each output.
bool rows_sequential(const MemberStatistics& s) {
    const std::size_t m = s.members, k = s.outputs;
    const double* w = s.weights;
    const double divisor = w ? s.scale : static_cast<double>(m);
    std::vector<double> acc(k);
    bool finite = true;
    for (std::size_t i = 0; i < s.rows; ++i) {
        const double* a = s.predictions + i * m * k;
        double* mean = s.mean + i * k;
        for (std::size_t c = 0; c < k; ++c) acc[c] = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            const double* row = a + j * k;
            if (w)
                for (std::size_t c = 0; c < k; ++c) acc[c] += row[c] * w[j];
            else
                for (std::size_t c = 0; c < k; ++c) acc[c] += row[c];
        }
        for (std::size_t c = 0; c < k; ++c) {
            mean[c] = acc[c] / divisor;
            finite &= std::isfinite(mean[c]);
        }
        if (!s.spread) continue;
        for (std::size_t c = 0; c < k; ++c) acc[c] = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            const double* row = a + j * k;
            for (std::size_t c = 0; c < k; ++c) {
                const double d = row[c] - mean[c];
                acc[c] += w ? (d * d) * w[j] : d * d;
            }
        }
        double* spread = s.spread + i * k;
        for (std::size_t c = 0; c < k; ++c) {
            const double var = acc[c] / divisor;
            finite &= std::isfinite(var);
            spread[c] = std::sqrt(var);
        }
    }
    return finite;
}

}  // namespace

bool member_statistics(const MemberStatistics& s) {
    return s.outputs == 1 ? rows_pairwise(s) : rows_sequential(s);
}

}  // namespace kernels
