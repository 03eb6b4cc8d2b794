// numpy's summation order for float64 add-reductions along a contiguous
// axis (np.add.reduce, sum, mean): blocks of up to 128 terms go through
// eight interleaved accumulators, longer runs are halved recursively, and
// the reduction adds the result to its identity 0.0.  Reproducing the order
// makes the sums bit-identical to numpy's.  The terms may also be vectors
// (GCC vector extensions) of independent sums, each lane getting exactly a
// scalar sum's operations.
#pragma once

#include <cstddef>
#include <type_traits>

namespace kernels {

// The type of term(i).
template <class Term>
using TermType = std::decay_t<decltype(std::declval<Term&>()(std::size_t()))>;

// Where numpy's pairwise sum splits a run of n > 128 terms: about half, a
// multiple of 8.
inline std::size_t pairwise_half(std::size_t n) {
    const std::size_t n2 = n / 2;
    return n2 - n2 % 8;
}

// The pairwise part: term(i) for i in [begin, begin + n).
template <class Term, class T = TermType<Term>>
T pairwise_sum(Term&& term, std::size_t begin, std::size_t n) {
    if (n < 8) {
        T res = T();  // 0.0
        for (std::size_t i = 0; i < n; ++i) res += term(begin + i);
        return res;
    }
    if (n <= 128) {
        T r[8];
        for (std::size_t j = 0; j < 8; ++j) r[j] = term(begin + j);
        std::size_t i = 8;
        for (; i < n - (n % 8); i += 8)
            for (std::size_t j = 0; j < 8; ++j) r[j] += term(begin + i + j);
        T res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += term(begin + i);
        return res;
    }
    const std::size_t n2 = pairwise_half(n);
    return pairwise_sum(term, begin, n2) + pairwise_sum(term, begin + n2, n - n2);
}

// A whole reduction along a contiguous axis of n terms: 0.0 + pairwise.
template <class Term, class T = TermType<Term>>
T numpy_sum(Term&& term, std::size_t n) {
    return T() + pairwise_sum(term, 0, n);
}

}  // namespace kernels
