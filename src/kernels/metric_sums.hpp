// Per-output sums over the rows of two float64 matrices (transformed targets
// and predictions), added in the order in which numpy's reductions over the
// first axis add them, so that the sums equal numpy's bit for bit:
// - one column, or column-major data: numpy's pairwise summation of each
//   column (8 running sums in blocks of up to 128 terms, halves above);
// - row-major data with several columns: row after row into one running sum
//   per column; the weight total is still pairwise (weights are one column).
// Some numpy versions add a column's terms block by block (its reduction
// buffer), each block pairwise; Rows::block says how many rows a block has.
// Rows whose entries are not all finite can be left out as if they had been
// removed first; the pairwise order then runs over the remaining rows.
//
// A pairwise sum may be split over threads: the subtrees of numpy's
// summation tree below a fixed size are contiguous runs of rows, summed
// each on its own and then added in the tree's order, so the result does
// not depend on the number of threads.  Row after row stays on one thread.
//
// Each sum reports the floating-point exceptions its arithmetic raised
// (overflow, division by zero, invalid, underflow), so that the caller can
// redo that step in numpy and let numpy warn or raise under its settings.
#pragma once

#include <cstddef>
#include <limits>

#include "kernels/ufunc_chain.hpp"

namespace kernels {

// A float64 matrix at element (not byte) strides.
struct Matrix {
    const double* data = nullptr;
    std::ptrdiff_t row_stride = 0;
    std::ptrdiff_t col_stride = 0;
    double at(std::size_t i, std::size_t j) const {
        return data[static_cast<std::ptrdiff_t>(i) * row_stride +
                    static_cast<std::ptrdiff_t>(j) * col_stride];
    }
};

struct Rows {
    std::size_t n_rows = 0, n_cols = 0;
    Matrix a, b;                   // targets, predictions
    const double* w = nullptr;     // per-row weights, or none
    std::ptrdiff_t w_stride = 1;   // in elements
    // Leave out the rows with a non-finite entry in a or b (or one not above
    // `floor`, which must not be -0); n_kept counts the others (all rows
    // when nothing is skipped).
    bool skip_nonfinite = false;
    double floor = -std::numeric_limits<double>::infinity();
    std::size_t n_kept = 0;
    // Pairwise summation per column (see above); otherwise row after row.
    bool pairwise = true;
    // Rows per block of a pairwise sum; 0: the whole column is one block.
    std::size_t block = 0;
    // With skip_nonfinite: the rows that take part in each chunk of
    // chunk_rows rows (see count_finite_chunks), where a thread finds the
    // row its share begins at; without them the sums stay on one thread.
    const std::size_t* kept_per_chunk = nullptr;
    std::size_t chunk_rows = 0;
    // With skip_nonfinite: 1 for each row that takes part, 0 for the
    // others, when known (the rows are then not tested again).
    const unsigned char* keep = nullptr;
    int threads = 1;  // for pairwise sums
};

struct Outcome {
    bool nonfinite = false;     // a non-finite entry was met (when not skipping)
    bool fp_exception = false;  // the arithmetic raised a floating-point exception
};

enum class Measure { Absolute, Squared, AbsolutePercentage };

// Rows whose entries in a and b are all finite (and above r.floor); with
// `keep`, also keep[i] = 1 for each of them and 0 for the others.
std::size_t count_finite_rows(const Rows& r, unsigned char* keep = nullptr);

// The same per chunk of `chunk_rows` rows into per_chunk[c] (for every c
// below ceil(n_rows / chunk_rows)), on up to n_threads threads; returns the
// total.
std::size_t count_finite_chunks(const Rows& r, std::size_t chunk_rows, std::size_t* per_chunk,
                                int n_threads);

// sums[j] = sum_i w_i * m(a_ij, b_ij), or sum_i m(a_ij, b_ij) without weights,
// with m = |a - b|, (a - b)^2 or |(a - b) / max(|a|, eps)|; with weights
// *w_sum = sum_i w_i.
Outcome measure_sums(const Rows& r, Measure m, double eps, double* sums, double* w_sum);

// sums[j] = sum_i w_i * (a_ij - b_ij)^2 (the residual sum of squares),
// sums[n_cols + j] = sum_i w_i * a_ij, and *w_sum = sum_i w_i; without
// weights the unweighted sums (w_sum untouched).
Outcome residual_sums(const Rows& r, double* sums, double* w_sum);

// ss_tot[j] = sum_i w_i * (a_ij - center_j)^2 (unweighted without weights).
Outcome total_sums(const Rows& r, const double* center, double* ss_tot);

// What the inputs of a logarithm must be: any value, >= bound, or > bound.
enum class Domain { Any, AtLeast, Above };

// Whether any of x[0..n) lies outside the domain; NaN does not, as in
// numpy's comparisons (which may raise the invalid flag on NaN: callers
// clear the flags before the arithmetic they watch).
bool any_outside(const double* x, std::size_t n, Domain d, double bound);

// ---- the same sums fused with the logarithm ----
// For one column whose rows' a and b are the untransformed inputs (at unit
// stride): their logarithms are computed by numpy's loop `log` in pieces
// of a few thousand rows, just before the piece is summed, into buffers of
// the thread that sums it, so that they are never stored whole.  Rows are
// left out (skip_nonfinite) by the inputs: not finite or not above
// r.floor, which is where the logarithm is not finite; each piece verifies
// that this holds for the values the loop gave.
struct LogTerms {
    Loop log;
    bool raise = true;  // test the domain and the finiteness; else "drop"
    Domain domain = Domain::Any;
    double bound = 0.0;
    bool true_only = false;  // only the logarithm of a is needed
};

struct FusedOutcome {
    bool outside = false;    // an input outside the domain ("raise")
    bool nonfinite = false;  // a logarithm not finite ("raise")
    bool mismatch = false;   // the rows left out were not those with non-finite logarithms
    int errors[2] = {0, 0};  // numpy's error bits of each logarithm (Fpe*)
    bool fp_exception = false;  // the sums' own arithmetic raised an exception
};

FusedOutcome fused_measure_sums(const Rows& r, const LogTerms& t, Measure m, double eps,
                                double* sums, double* w_sum);
FusedOutcome fused_residual_sums(const Rows& r, const LogTerms& t, double* sums, double* w_sum);
FusedOutcome fused_total_sums(const Rows& r, const LogTerms& t, const double* center,
                              double* ss_tot);

}  // namespace kernels
