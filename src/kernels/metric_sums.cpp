#include "kernels/metric_sums.hpp"

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernels/pairwise_sum.hpp"
#include "kernels/parallel.hpp"
#include "kernels/ufunc_chain.hpp"

namespace kernels {

namespace {

// Neither infinite nor NaN: not all exponent bits set.  Tested on the high
// 32 bits, without branches, so that long runs are tested in vector
// registers, and without raising a floating-point flag.
bool finite(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    constexpr std::uint32_t kExponent = 0x7ff00000u;
    return (static_cast<std::uint32_t>(bits >> 32) & kExponent) != kExponent;
}

// The bits of x as an unsigned number that orders as x does (-0 below +0):
// all bits flipped when negative, else the sign bit set; without branches.
std::uint64_t order_key(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const auto sign_mask = static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> 63);
    return bits ^ (sign_mask | UINT64_C(0x8000000000000000));
}

// Finite and above the floor (which is not -0), compared on the bits: no
// floating-point flag is raised, whatever x is.
bool kept_value(double x, double floor) { return finite(x) & (order_key(x) > order_key(floor)); }

bool finite_row(const Rows& r, std::size_t i) {
    for (std::size_t j = 0; j < r.n_cols; ++j)
        if (!kept_value(r.a.at(i, j), r.floor) || !kept_value(r.b.at(i, j), r.floor)) return false;
    return true;
}

// The rows that take part, in order: every row (AllRows), or the rows
// without a non-finite entry (FiniteRows, below).
struct AllRows {
    explicit AllRows(const Rows&, std::size_t from = 0) : i(from) {}
    std::size_t next() { return i++; }
    std::size_t i;
};

// Whether rows [from, from + 8) are all finite, when the rows of a and b are
// stored one after another (a single adjacent column, or row-major): eight
// rows are then 8 * n_cols adjacent values, tested without branches.
bool adjacent_rows(const Rows& r) {
    const auto k = static_cast<std::ptrdiff_t>(r.n_cols);
    auto adjacent = [&](const Matrix& m) {
        return (r.n_cols == 1 && m.row_stride == 1) || (m.col_stride == 1 && m.row_stride == k);
    };
    return adjacent(r.a) && adjacent(r.b);
}

bool eight_finite_rows(const Rows& r, std::size_t from) {
    const std::size_t k = r.n_cols, begin = from * k, end = (from + 8) * k;
    std::uint32_t all = 1;
    if (r.floor == -std::numeric_limits<double>::infinity()) {
        // The finiteness alone, which vectorises on the high 32 bits.
        for (std::size_t e = begin; e < end; ++e)
            all &= static_cast<std::uint32_t>(finite(r.a.data[e])) &
                   static_cast<std::uint32_t>(finite(r.b.data[e]));
    } else {
        std::size_t e = begin;
#if defined(__SSE2__)
        // Two values per comparison (which may raise the invalid flag on
        // NaN: this runs only under a SavedErrors, before watched work).
        const __m128d floor = _mm_set1_pd(r.floor);
        const __m128d inf = _mm_set1_pd(std::numeric_limits<double>::infinity());
        __m128d kept = _mm_cmpeq_pd(floor, floor);
        for (; e + 2 <= end; e += 2) {
            const __m128d xa = _mm_loadu_pd(r.a.data + e), xb = _mm_loadu_pd(r.b.data + e);
            kept = _mm_and_pd(kept, _mm_and_pd(_mm_cmpgt_pd(xa, floor), _mm_cmplt_pd(xa, inf)));
            kept = _mm_and_pd(kept, _mm_and_pd(_mm_cmpgt_pd(xb, floor), _mm_cmplt_pd(xb, inf)));
        }
        all = _mm_movemask_pd(kept) == 3;
#endif
        for (; e < end; ++e)
            all &= static_cast<std::uint32_t>(kept_value(r.a.data[e], r.floor)) &
                   static_cast<std::uint32_t>(kept_value(r.b.data[e], r.floor));
    }
    return all != 0;
}

// The first row from `from` on with a non-finite entry (n_rows if none);
// adjacent rows are searched eight at a time.
std::size_t next_skipped(const Rows& r, std::size_t from) {
    if (r.keep) {
        if (from >= r.n_rows) return r.n_rows;
        const void* at = std::memchr(r.keep + from, 0, r.n_rows - from);
        return at ? static_cast<std::size_t>(static_cast<const unsigned char*>(at) - r.keep) : r.n_rows;
    }
    if (adjacent_rows(r))
        while (from + 8 <= r.n_rows && eight_finite_rows(r, from)) from += 8;
    while (from < r.n_rows && finite_row(r, from)) ++from;
    return from;
}

// Between two rows that it leaves out the cursor only counts.
struct FiniteRows {
    explicit FiniteRows(const Rows& rows, std::size_t from = 0)
        : r(&rows), i(from), skipped(next_skipped(rows, from)) {}
    std::size_t next() {
        while (i == skipped) skipped = next_skipped(*r, ++i);
        return i++;
    }
    const Rows* r;
    std::size_t i;
    std::size_t skipped;
};

// A cursor at the `kept`-th row that takes part.  FiniteRows finds it from
// the kept rows per chunk: the chunk that holds it, then row by row.
AllRows cursor_at(const Rows& r, std::size_t kept, AllRows*) { return AllRows(r, kept); }

FiniteRows cursor_at(const Rows& r, std::size_t kept, FiniteRows*) {
    std::size_t chunk = 0, before = 0;
    while (before + r.kept_per_chunk[chunk] <= kept) before += r.kept_per_chunk[chunk++];
    FiniteRows c(r, chunk * r.chunk_rows);
    for (; before < kept; ++before) c.next();
    return c;
}

template <std::size_t Q>
using Terms = std::array<double, Q>;

// The sums of the Q terms that visit(i, t) writes for each of the next n
// (at most 128) rows of the cursor, as numpy's pairwise_sum adds a block.
template <std::size_t Q, class Cursor, class Visit>
Terms<Q> pairwise_leaf(Cursor& c, std::size_t n, Visit& visit) {
    Terms<Q> t;
    if (n < 8) {
        Terms<Q> res{};
        for (std::size_t i = 0; i < n; ++i) {
            visit(c.next(), t);
            for (std::size_t q = 0; q < Q; ++q) res[q] += t[q];
        }
        return res;
    }
    // numpy's eight running sums, kept term by term so that the compiler
    // can add the eight lanes at once.
    using Lanes = std::array<std::array<double, 8>, Q>;
    auto eight_rows = [&](Lanes& out) {
        for (std::size_t l = 0; l < 8; ++l) {
            visit(c.next(), t);
            for (std::size_t q = 0; q < Q; ++q) out[q][l] = t[q];
        }
    };
    Lanes r, more;
    eight_rows(r);
    std::size_t i = 8;
    for (; i < n - n % 8; i += 8) {
        eight_rows(more);
        for (std::size_t q = 0; q < Q; ++q)
            for (std::size_t l = 0; l < 8; ++l) r[q][l] += more[q][l];
    }
    Terms<Q> res;
    for (std::size_t q = 0; q < Q; ++q)
        res[q] = ((r[q][0] + r[q][1]) + (r[q][2] + r[q][3])) +
                 ((r[q][4] + r[q][5]) + (r[q][6] + r[q][7]));
    for (; i < n; ++i) {
        visit(c.next(), t);
        for (std::size_t q = 0; q < Q; ++q) res[q] += t[q];
    }
    return res;
}

// The same over the next n rows, grouped as numpy's pairwise_sum groups
// them (halves down to blocks of at most 128); visit sees the rows in
// order, so it may also keep running sums of its own.
template <std::size_t Q, class Cursor, class Visit>
Terms<Q> pairwise(Cursor& shared, std::size_t n, Visit& visit) {
    if (n > 128) {
        const std::size_t n2 = pairwise_half(n);
        Terms<Q> left = pairwise<Q>(shared, n2, visit);
        const Terms<Q> right = pairwise<Q>(shared, n - n2, visit);
        for (std::size_t q = 0; q < Q; ++q) left[q] += right[q];
        return left;
    }
    // A block works on its own copy of the cursor, which can live in registers.
    Cursor c = shared;
    const Terms<Q> res = pairwise_leaf<Q>(c, n, visit);
    shared = c;
    return res;
}

// Calls block(m) for the sizes of the blocks of a pairwise sum of n terms.
template <class F>
void for_each_sum_block(std::size_t n, std::size_t block, F&& f) {
    while (n > 0) {
        const std::size_t m = block == 0 ? n : std::min(block, n);
        f(m);
        n -= m;
    }
}

// pairwise() over the next n rows, block by block: a running total (from
// 0.0, as numpy's reductions start) to which each block's sum is added.
template <std::size_t Q, class Cursor, class Visit>
Terms<Q> blocked_pairwise(Cursor& c, std::size_t n, std::size_t block, Visit& visit) {
    Terms<Q> total{};
    for_each_sum_block(n, block, [&](std::size_t m) {
        const Terms<Q> part = pairwise<Q>(c, m, visit);
        for (std::size_t q = 0; q < Q; ++q) total[q] += part[q];
    });
    return total;
}

// The floating-point exceptions body() raises on the calling thread (whose
// flags are left as they were).

template <class Body>
int raised_by(Body&& body) {
    SavedErrors saved;
    std::feclearexcept(FE_ALL_EXCEPT);
    body();
    return std::fetestexcept(kFeAll);
}

// Subtrees of at most this many terms are summed whole by one thread.
constexpr std::size_t kLeaf = 8192;

// The subtrees of at most kLeaf terms that pairwise() over n terms is made
// of, in order, as their sizes.
void tree_leaves(std::size_t n, std::vector<std::size_t>& sizes) {
    if (n <= kLeaf) {
        sizes.push_back(n);
        return;
    }
    const std::size_t n2 = pairwise_half(n);
    tree_leaves(n2, sizes);
    tree_leaves(n - n2, sizes);
}

// pairwise() over n terms from the sums of its subtrees (tree_leaves),
// taken from `parts` at `next` on.
template <std::size_t Q>
Terms<Q> combine_leaves(std::size_t n, const std::vector<Terms<Q>>& parts, std::size_t& next) {
    if (n <= kLeaf) return parts[next++];
    const std::size_t n2 = pairwise_half(n);
    Terms<Q> left = combine_leaves<Q>(n2, parts, next);
    const Terms<Q> right = combine_leaves<Q>(n - n2, parts, next);
    for (std::size_t q = 0; q < Q; ++q) left[q] += right[q];
    return left;
}

// blocked_pairwise() over all rows that take part, its subtrees split over
// r.threads threads; the exceptions the threads raised go to `raised`.
template <std::size_t Q, class Cursor, class Visit>
Terms<Q> split_pairwise(const Rows& r, Visit& visit, int& raised) {
    std::vector<std::size_t> sizes;
    for_each_sum_block(r.n_kept, r.block, [&](std::size_t m) { tree_leaves(m, sizes); });
    std::vector<std::size_t> first(sizes.size() + 1, 0);
    for (std::size_t l = 0; l < sizes.size(); ++l) first[l + 1] = first[l] + sizes[l];
    std::vector<Terms<Q>> parts(sizes.size());
    std::vector<int> flags(shares(sizes.size(), 1, r.threads), 0);
    for_each_share(sizes.size(), 1, r.threads, [&](std::size_t k, std::size_t from, std::size_t to) {
        flags[k] = raised_by([&] {
            Cursor c = cursor_at(r, first[from], static_cast<Cursor*>(nullptr));
            for (std::size_t l = from; l < to; ++l) parts[l] = pairwise<Q>(c, sizes[l], visit);
        });
    });
    for (int f : flags) raised |= f;
    Terms<Q> total{};
    std::size_t next = 0;
    for_each_sum_block(r.n_kept, r.block, [&](std::size_t m) {
        const Terms<Q> part = combine_leaves<Q>(m, parts, next);
        for (std::size_t q = 0; q < Q; ++q) total[q] += part[q];
    });
    return total;
}

// Whether the sums of r may be split over threads.
bool splits(const Rows& r) {
    return r.threads > 1 && r.n_kept > kLeaf && (!r.skip_nonfinite || r.kept_per_chunk);
}

// column_sums in pairwise order, one column after the other; with Unit the
// rows (and weights) are known to be adjacent.
template <std::size_t Q, bool Weighted, class Cursor, bool Unit, class F>
void pairwise_columns(const Rows& r, const F& f, double* sums, double* w_sum, int& raised) {
    constexpr std::size_t QW = Q + (Weighted ? 1 : 0);
    const std::size_t k = r.n_cols;
    const std::ptrdiff_t a_step = Unit ? 1 : r.a.row_stride, b_step = Unit ? 1 : r.b.row_stride;
    const std::ptrdiff_t w_step = Unit ? 1 : r.w_stride;
    for (std::size_t j = 0; j < k; ++j) {
        const double* a = r.a.data + static_cast<std::ptrdiff_t>(j) * r.a.col_stride;
        const double* b = r.b.data + static_cast<std::ptrdiff_t>(j) * r.b.col_stride;
        auto visit = [&](std::size_t i, Terms<QW>& t) {
            const auto row = static_cast<std::ptrdiff_t>(i);
            Terms<Q> u;
            f(a[row * a_step], b[row * b_step], j, u);
            if constexpr (Weighted) {
                const double wi = r.w[row * w_step];
                for (std::size_t q = 0; q < Q; ++q) t[q] = wi * u[q];
                t[Q] = wi;
            } else {
                for (std::size_t q = 0; q < Q; ++q) t[q] = u[q];
            }
        };
        Terms<QW> s;
        if (splits(r)) {
            s = split_pairwise<QW, Cursor>(r, visit, raised);
        } else {
            Cursor c{r};
            s = blocked_pairwise<QW>(c, r.n_kept, r.block, visit);
        }
        for (std::size_t q = 0; q < Q; ++q) sums[q * k + j] = s[q];
        if constexpr (Weighted)
            if (j == 0 && w_sum) *w_sum = s[Q];
    }
}

// column_sums row after row: one running sum per column, from 0.0.  With
// K columns known when compiling, the running sums stay in registers.
template <std::size_t Q, bool Weighted, class Cursor, std::size_t K, class F>
void row_after_row(const Rows& r, const F& f, double* sums, double* w_sum) {
    const std::size_t k = K != 0 ? K : r.n_cols;
    if constexpr (K == 0) std::fill(sums, sums + Q * k, 0.0);
    std::array<std::array<double, K == 0 ? 1 : K>, Q> run{};
    auto add = [&](std::size_t q, std::size_t j, double v) {
        if constexpr (K == 0) sums[q * k + j] += v;
        else run[q][j] += v;
    };
    auto accumulate = [&](std::size_t i, double wi) {
        for (std::size_t j = 0; j < k; ++j) {
            Terms<Q> u;
            f(r.a.at(i, j), r.b.at(i, j), j, u);
            for (std::size_t q = 0; q < Q; ++q) add(q, j, Weighted ? wi * u[q] : u[q]);
        }
    };
    Cursor c{r};
    if constexpr (Weighted) {
        auto visit = [&](std::size_t i, Terms<1>& t) {
            t[0] = r.w[static_cast<std::ptrdiff_t>(i) * r.w_stride];
            accumulate(i, t[0]);
        };
        const double total = blocked_pairwise<1>(c, r.n_kept, r.block, visit)[0];
        if (w_sum) *w_sum = total;
    } else {
        for (std::size_t m = 0; m < r.n_kept; ++m) accumulate(c.next(), 1.0);
    }
    if constexpr (K != 0)
        for (std::size_t q = 0; q < Q; ++q)
            for (std::size_t j = 0; j < K; ++j) sums[q * k + j] = run[q][j];
}

// Per column j the sums of the Q terms f(a_ij, b_ij, j, u), each multiplied
// by w_i when Weighted, into sums[q * n_cols + j]; with weights also the
// weight total (when w_sum is given).
template <std::size_t Q, bool Weighted, class Cursor, class F>
void column_sums(const Rows& r, const F& f, double* sums, double* w_sum, int& raised) {
    const std::size_t k = r.n_cols;

    if (r.pairwise) {
        // Columns read at unit row stride get their own instance, in which
        // the compiler sees consecutive rows and can vectorise the 8 lanes.
        const bool unit = r.a.row_stride == 1 && r.b.row_stride == 1 && (!Weighted || r.w_stride == 1);
        if (unit)
            pairwise_columns<Q, Weighted, Cursor, true>(r, f, sums, w_sum, raised);
        else
            pairwise_columns<Q, Weighted, Cursor, false>(r, f, sums, w_sum, raised);
        return;
    }

    switch (k) {
        case 2: return row_after_row<Q, Weighted, Cursor, 2>(r, f, sums, w_sum);
        case 3: return row_after_row<Q, Weighted, Cursor, 3>(r, f, sums, w_sum);
        case 4: return row_after_row<Q, Weighted, Cursor, 4>(r, f, sums, w_sum);
        case 5: return row_after_row<Q, Weighted, Cursor, 5>(r, f, sums, w_sum);
        case 6: return row_after_row<Q, Weighted, Cursor, 6>(r, f, sums, w_sum);
        case 7: return row_after_row<Q, Weighted, Cursor, 7>(r, f, sums, w_sum);
        case 8: return row_after_row<Q, Weighted, Cursor, 8>(r, f, sums, w_sum);
        default: return row_after_row<Q, Weighted, Cursor, 0>(r, f, sums, w_sum);
    }
}

// column_sums for the rows and weights of r; `raised` gets the exceptions
// raised on other threads.  A non-finite entry in a row that takes part
// makes some term, and so some sum, non-finite (or raises an
// invalid-operation flag); only then are the rows searched for one.
template <std::size_t Q, class F>
bool sums_of(const Rows& r, const F& f, double* sums, double* w_sum, int& raised) {
    if (r.skip_nonfinite) {
        if (r.w) column_sums<Q, true, FiniteRows>(r, f, sums, w_sum, raised);
        else column_sums<Q, false, FiniteRows>(r, f, sums, w_sum, raised);
        return false;
    }
    if (r.w) column_sums<Q, true, AllRows>(r, f, sums, w_sum, raised);
    else column_sums<Q, false, AllRows>(r, f, sums, w_sum, raised);
    bool suspicious = std::fetestexcept(FE_INVALID) != 0 || (raised & FE_INVALID) != 0;
    for (std::size_t q = 0; q < Q * r.n_cols; ++q) suspicious |= !std::isfinite(sums[q]);
    return suspicious && count_finite_rows(r) < r.n_rows;
}

// Runs body(raised) with the floating-point exception flags cleared,
// reports the ones it raised (on this thread, or on others as it adds them
// to `raised`) and gives the caller's flags back.
template <class Body>
Outcome watched(Body&& body) {
    Outcome out;
    int raised = 0;
    const int here = raised_by([&] { out.nonfinite = body(raised); });
    out.fp_exception = (raised | here) != 0;
    return out;
}

}  // namespace

std::size_t count_finite_rows(const Rows& r, unsigned char* keep) {
    std::size_t n = 0, i = 0;
    auto one = [&](std::size_t m) {
        const bool kept = finite_row(r, m);
        if (keep) keep[m] = static_cast<unsigned char>(kept);
        n += kept;
    };
    if (adjacent_rows(r))
        for (; i + 8 <= r.n_rows; i += 8) {
            if (eight_finite_rows(r, i)) {
                n += 8;
                if (keep) std::memset(keep + i, 1, 8);
            } else {
                for (std::size_t m = i; m < i + 8; ++m) one(m);
            }
        }
    for (; i < r.n_rows; ++i) one(i);
    return n;
}

std::size_t count_finite_chunks(const Rows& r, std::size_t chunk_rows, std::size_t* per_chunk,
                                int n_threads) {
    SavedErrors saved;
    const std::size_t n_chunks = (r.n_rows + chunk_rows - 1) / chunk_rows;
    for_each_share(n_chunks, 1, n_threads, [&](std::size_t, std::size_t from, std::size_t to) {
        for (std::size_t c = from; c < to; ++c) {
            Rows part = r;
            const auto first = static_cast<std::ptrdiff_t>(c * chunk_rows);
            part.a.data += first * r.a.row_stride;
            part.b.data += first * r.b.row_stride;
            part.n_rows = std::min(chunk_rows, r.n_rows - c * chunk_rows);
            per_chunk[c] = count_finite_rows(part);
        }
    });
    std::size_t total = 0;
    for (std::size_t c = 0; c < n_chunks; ++c) total += per_chunk[c];
    return total;
}

bool any_outside(const double* x, std::size_t n, Domain d, double bound) {
    if (d == Domain::Any) return false;
    const bool at_least = d == Domain::AtLeast;
    std::size_t i = 0;
    int outside = 0;
#if defined(__SSE2__)
    // Two values per comparison (the compiler does not vectorise this loop
    // on its own); a comparison with NaN is false, as numpy's.
    const __m128d b = _mm_set1_pd(bound);
    __m128d any0 = _mm_setzero_pd(), any1 = _mm_setzero_pd();
    for (; i + 4 <= n; i += 4) {
        const __m128d x0 = _mm_loadu_pd(x + i), x1 = _mm_loadu_pd(x + i + 2);
        any0 = _mm_or_pd(any0, at_least ? _mm_cmplt_pd(x0, b) : _mm_cmple_pd(x0, b));
        any1 = _mm_or_pd(any1, at_least ? _mm_cmplt_pd(x1, b) : _mm_cmple_pd(x1, b));
    }
    outside = _mm_movemask_pd(_mm_or_pd(any0, any1));
#endif
    for (; i < n; ++i) outside |= static_cast<int>(at_least ? x[i] < bound : x[i] <= bound);
    return outside != 0;
}

namespace {

// Calls g(f) with the term f(a, b, j, u) of measure m.
template <class G>
auto with_measure(Measure m, double eps, G&& g) {
    switch (m) {
        case Measure::Absolute:
            return g([](double a, double b, std::size_t, Terms<1>& u) { u[0] = std::fabs(a - b); });
        case Measure::Squared:
            return g([](double a, double b, std::size_t, Terms<1>& u) {
                const double d = a - b;
                u[0] = d * d;
            });
        case Measure::AbsolutePercentage:
            break;
    }
    return g([eps](double a, double b, std::size_t, Terms<1>& u) {
        // numpy's maximum: the first operand unless it is smaller (NaN stays).
        const double abs_a = std::fabs(a);
        const double denom = (abs_a >= eps || std::isnan(abs_a)) ? abs_a : eps;
        u[0] = std::fabs((a - b) / denom);
    });
}

// The residual sums' terms: (a - b)^2 and a.
struct ResidualTerms {
    void operator()(double a, double b, std::size_t, Terms<2>& u) const {
        const double d = a - b;
        u[0] = d * d;
        u[1] = a;
    }
};

// The total sums' term (a - center_j)^2.
struct TotalTerm {
    const double* center;
    void operator()(double a, double, std::size_t j, Terms<1>& u) const {
        const double d = a - center[j];
        u[0] = d * d;
    }
};

// Whether rows [lo, lo + n) of the inputs a, b left out exactly those whose
// logarithms la, lb are not finite.
// keep[i] = 1 where rows [lo, lo + n) of the single column's inputs are
// kept (both finite and above r.floor), else 0.  The comparisons may raise
// the invalid flag on NaN: callers clear the flags afterwards.
void kept_rows(const Rows& r, std::size_t lo, std::size_t n, unsigned char* keep) {
    const double* a = r.a.data + lo;
    const double* b = r.b.data + lo;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Two rows per comparison (the compiler does not vectorise this on its own).
    const __m128d floor = _mm_set1_pd(r.floor);
    const __m128d inf = _mm_set1_pd(std::numeric_limits<double>::infinity());
    for (; i + 2 <= n; i += 2) {
        const __m128d xa = _mm_loadu_pd(a + i), xb = _mm_loadu_pd(b + i);
        const __m128d ka = _mm_and_pd(_mm_cmpgt_pd(xa, floor), _mm_cmplt_pd(xa, inf));
        const __m128d kb = _mm_and_pd(_mm_cmpgt_pd(xb, floor), _mm_cmplt_pd(xb, inf));
        const int bits = _mm_movemask_pd(_mm_and_pd(ka, kb));
        keep[i] = static_cast<unsigned char>(bits & 1);
        keep[i + 1] = static_cast<unsigned char>(bits >> 1);
    }
#endif
    for (; i < n; ++i)
        keep[i] = static_cast<unsigned char>(kept_value(a[i], r.floor) & kept_value(b[i], r.floor));
}

// Whether the rows kept are exactly those whose logarithms la, lb are both
// finite.
bool rows_agree(const unsigned char* keep, const double* la, const double* lb, std::size_t n) {
    unsigned differ = 0;
    for (std::size_t i = 0; i < n; ++i)
        differ |= static_cast<unsigned>(keep[i]) ^ (static_cast<unsigned>(finite(la[i])) &
                                                    static_cast<unsigned>(finite(lb[i])));
    return differ == 0;
}

bool any_nonfinite(const double* x, std::size_t n) {
    unsigned all = 1;
    for (std::size_t i = 0; i < n; ++i) all &= static_cast<unsigned>(finite(x[i]));
    return all == 0;
}

// One thread's leaves [from, to) of a fused sum (see fused_sums), whose
// rows are [row, end): the logarithms of a piece of rows at a time, tested
// and, when rows are left out, the kept ones packed (with their weights) so
// that each leaf is summed from adjacent values.  Rows after the last leaf
// are still tested.
template <std::size_t QW, bool Weighted, class F>
FusedOutcome fused_share(const Rows& r, const LogTerms& lt, const F& f,
                         const std::vector<std::size_t>& sizes, std::size_t from, std::size_t to,
                         std::size_t row, std::size_t end, std::vector<Terms<QW>>& parts) {
    constexpr std::size_t Q = QW - (Weighted ? 1 : 0);
    SavedErrors saved;
    FusedOutcome out;
    const bool skip = r.skip_nonfinite, test = !lt.true_only;
    std::vector<double> la, lb, ka, kb, kw;
    std::vector<unsigned char> keep;
    try {
        for (std::vector<double>* v : {&la, &lb, &ka, &kb, &kw}) v->resize(kLeaf + 1);
        if (skip || (test && !lt.raise)) keep.resize(kLeaf);
    } catch (const std::bad_alloc&) {
        out.mismatch = true;  // no buffers: the caller computes the logarithms whole
        return out;
    }
    int arith = 0;
    // The logarithms of rows [row, row + m) into la, lb, their tests, and
    // the rows kept into `keep`.
    auto piece = [&](std::size_t m) {
        arith |= std::fetestexcept(kFeAll);
        if (!keep.empty()) kept_rows(r, row, m, keep.data());
        out.errors[0] |= apply_unary(lt.log, r.a.data + row, 1, la.data(), 1, m);
        if (test) {
            out.errors[1] |= apply_unary(lt.log, r.b.data + row, 1, lb.data(), 1, m);
            if (lt.raise) {
                out.outside |= any_outside(r.a.data + row, m, lt.domain, lt.bound) ||
                               any_outside(r.b.data + row, m, lt.domain, lt.bound);
                out.nonfinite |= any_nonfinite(la.data(), m) || any_nonfinite(lb.data(), m);
            } else {
                out.mismatch |= !rows_agree(keep.data(), la.data(), lb.data(), m);
            }
        }
        std::feclearexcept(FE_ALL_EXCEPT);
    };
    auto weight = [&](std::size_t i) { return r.w[static_cast<std::ptrdiff_t>(i) * r.w_stride]; };
    auto visit = [&](std::size_t i, Terms<QW>& t) {
        Terms<Q> u;
        f(ka[i], kb[i], 0, u);
        if constexpr (Weighted) {
            for (std::size_t q = 0; q < Q; ++q) t[q] = kw[i] * u[q];
            t[Q] = kw[i];
        } else {
            for (std::size_t q = 0; q < Q; ++q) t[q] = u[q];
        }
    };
    std::feclearexcept(FE_ALL_EXCEPT);
    for (std::size_t l = from; l < to && !out.mismatch; ++l) {
        const std::size_t need = sizes[l];
        std::size_t have = 0;
        while (have < need) {
            if (row == end) {
                out.mismatch = true;  // fewer kept rows than counted
                break;
            }
            const std::size_t m = std::min(need - have, end - row);
            piece(m);
            // Packed without branches: every row is written, the kept ones stay.
            for (std::size_t i = 0; i < m; ++i) {
                ka[have] = la[i];
                kb[have] = lb[i];
                if constexpr (Weighted) kw[have] = weight(row + i);
                have += skip ? keep[i] : 1;
            }
            row += m;
        }
        if (out.mismatch) break;
        AllRows c(r, 0);
        parts[l] = pairwise<QW>(c, need, visit);
    }
    // Rows after the last leaf are all left out: tested all the same.
    while (test && row < end && !out.mismatch) {
        const std::size_t m = std::min(kLeaf, end - row);
        piece(m);
        row += m;
    }
    arith |= std::fetestexcept(kFeAll);
    out.fp_exception = arith != 0;
    return out;
}

// The sums of column_sums over the one column of r, pairwise, its leaves
// split over r.threads threads, each computing the logarithms it sums.
template <std::size_t Q, bool Weighted, class Cursor, class F>
FusedOutcome fused_sums(const Rows& r, const LogTerms& lt, const F& f, double* sums, double* w_sum) {
    constexpr std::size_t QW = Q + (Weighted ? 1 : 0);
    SavedErrors saved;
    std::vector<std::size_t> sizes;
    for_each_sum_block(r.n_kept, r.block, [&](std::size_t m) { tree_leaves(m, sizes); });
    std::vector<std::size_t> first(sizes.size() + 1, 0);
    for (std::size_t l = 0; l < sizes.size(); ++l) first[l + 1] = first[l] + sizes[l];
    std::vector<Terms<QW>> parts(sizes.size());
    std::vector<FusedOutcome> outcomes(shares(sizes.size(), 1, r.threads));
    // The row of kept row `kept` (n_rows past the last); the rows left out
    // before it go with it.
    auto row_of = [&](std::size_t kept) {
        if (kept == 0) return std::size_t(0);
        if (kept == r.n_kept) return r.n_rows;
        return cursor_at(r, kept, static_cast<Cursor*>(nullptr)).i;
    };
    for_each_share(sizes.size(), 1, r.threads, [&](std::size_t k, std::size_t from, std::size_t to) {
        outcomes[k] = fused_share<QW, Weighted>(r, lt, f, sizes, from, to, row_of(first[from]),
                                                row_of(first[to]), parts);
    });
    FusedOutcome all;
    for (const FusedOutcome& o : outcomes) {
        all.outside |= o.outside;
        all.nonfinite |= o.nonfinite;
        all.mismatch |= o.mismatch;
        all.errors[0] |= o.errors[0];
        all.errors[1] |= o.errors[1];
        all.fp_exception |= o.fp_exception;
    }
    Terms<QW> total{};
    all.fp_exception |= raised_by([&] {
        std::size_t next = 0;
        for_each_sum_block(r.n_kept, r.block, [&](std::size_t m) {
            const Terms<QW> part = combine_leaves<QW>(m, parts, next);
            for (std::size_t q = 0; q < QW; ++q) total[q] += part[q];
        });
    }) != 0;
    for (std::size_t q = 0; q < Q; ++q) sums[q] = total[q];
    if constexpr (Weighted)
        if (w_sum) *w_sum = total[Q];
    return all;
}

template <std::size_t Q, class F>
FusedOutcome fused_of(const Rows& r, const LogTerms& lt, const F& f, double* sums, double* w_sum) {
    if (r.skip_nonfinite) {
        if (r.w) return fused_sums<Q, true, FiniteRows>(r, lt, f, sums, w_sum);
        return fused_sums<Q, false, FiniteRows>(r, lt, f, sums, w_sum);
    }
    if (r.w) return fused_sums<Q, true, AllRows>(r, lt, f, sums, w_sum);
    return fused_sums<Q, false, AllRows>(r, lt, f, sums, w_sum);
}

}  // namespace

FusedOutcome fused_measure_sums(const Rows& r, const LogTerms& t, Measure m, double eps,
                                double* sums, double* w_sum) {
    return with_measure(m, eps, [&](auto f) { return fused_of<1>(r, t, f, sums, w_sum); });
}

FusedOutcome fused_residual_sums(const Rows& r, const LogTerms& t, double* sums, double* w_sum) {
    return fused_of<2>(r, t, ResidualTerms{}, sums, w_sum);
}

FusedOutcome fused_total_sums(const Rows& r, const LogTerms& t, const double* center,
                              double* ss_tot) {
    return fused_of<1>(r, t, TotalTerm{center}, ss_tot, nullptr);
}

Outcome measure_sums(const Rows& r, Measure m, double eps, double* sums, double* w_sum) {
    return watched([&](int& raised) {
        return with_measure(m, eps, [&](auto f) { return sums_of<1>(r, f, sums, w_sum, raised); });
    });
}

Outcome residual_sums(const Rows& r, double* sums, double* w_sum) {
    return watched([&](int& raised) { return sums_of<2>(r, ResidualTerms{}, sums, w_sum, raised); });
}

Outcome total_sums(const Rows& r, const double* center, double* ss_tot) {
    return watched([&](int& raised) {
        return sums_of<1>(r, TotalTerm{center}, ss_tot, nullptr, raised);
    });
}

}  // namespace kernels
