// numpy's summation order for float64 add-reductions along a contiguous
// axis (np.add.reduce, sum, mean): blocks of up to 128 terms go through
// eight interleaved accumulators, longer runs are halved recursively, and
// the reduction adds the result to its identity 0.0.  Reproducing the order
// makes the sums bit-identical to numpy's.
#pragma once

#include <cstddef>

namespace kernels {

// The pairwise part: term(i) for i in [begin, begin + n).
template <class Term>
double pairwise_sum(Term&& term, std::size_t begin, std::size_t n) {
    if (n < 8) {
        double res = 0.0;
        for (std::size_t i = 0; i < n; ++i) res += term(begin + i);
        return res;
    }
    if (n <= 128) {
        double r[8];
        for (std::size_t j = 0; j < 8; ++j) r[j] = term(begin + j);
        std::size_t i = 8;
        for (; i < n - (n % 8); i += 8)
            for (std::size_t j = 0; j < 8; ++j) r[j] += term(begin + i + j);
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += term(begin + i);
        return res;
    }
    std::size_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise_sum(term, begin, n2) + pairwise_sum(term, begin + n2, n - n2);
}

// A whole reduction along a contiguous axis of n terms: 0.0 + pairwise.
template <class Term>
double numpy_sum(Term&& term, std::size_t n) {
    return 0.0 + pairwise_sum(term, 0, n);
}

// pairwise_sum of R sequences at once, term i of sequence r at
// terms[i * R + r]: every sequence gets exactly pairwise_sum's operations,
// and the loops over r vectorise.
template <std::size_t R>
void pairwise_sum_lanes(const double* __restrict terms, std::size_t n, double* __restrict out) {
    if (n < 8) {
        for (std::size_t r = 0; r < R; ++r) out[r] = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t r = 0; r < R; ++r) out[r] += terms[i * R + r];
        return;
    }
    if (n <= 128) {
        double acc[8][R];
        for (std::size_t j = 0; j < 8; ++j)
            for (std::size_t r = 0; r < R; ++r) acc[j][r] = terms[j * R + r];
        std::size_t i = 8;
        for (; i < n - (n % 8); i += 8)
            for (std::size_t j = 0; j < 8; ++j)
                for (std::size_t r = 0; r < R; ++r) acc[j][r] += terms[(i + j) * R + r];
        for (std::size_t r = 0; r < R; ++r)
            out[r] = ((acc[0][r] + acc[1][r]) + (acc[2][r] + acc[3][r])) +
                     ((acc[4][r] + acc[5][r]) + (acc[6][r] + acc[7][r]));
        for (; i < n; ++i)
            for (std::size_t r = 0; r < R; ++r) out[r] += terms[i * R + r];
        return;
    }
    std::size_t n2 = n / 2;
    n2 -= n2 % 8;
    double right[R];
    pairwise_sum_lanes<R>(terms, n2, out);
    pairwise_sum_lanes<R>(terms + n2 * R, n - n2, right);
    for (std::size_t r = 0; r < R; ++r) out[r] += right[r];
}

// numpy_sum of R sequences at once (laid out as for pairwise_sum_lanes).
template <std::size_t R>
void numpy_sum_lanes(const double* __restrict terms, std::size_t n, double* __restrict out) {
    pairwise_sum_lanes<R>(terms, n, out);
    for (std::size_t r = 0; r < R; ++r) out[r] = 0.0 + out[r];
}

}  // namespace kernels
