// The log transform of targets and predictions in one pass over chunks of
// rows, split over threads: the domain test of nan_policy="raise", numpy's
// own float64 loop of the logarithm (so every value is numpy's, bit for
// bit) and, while a chunk is still in cache, the rows whose logarithms are
// all finite.
#pragma once

#include <cstddef>
#include <vector>

#include "kernels/metric_sums.hpp"
#include "kernels/ufunc_chain.hpp"

namespace kernels {

// A float64 matrix written at element strides.
struct OutMatrix {
    double* data = nullptr;
    std::ptrdiff_t row_stride = 0;
    std::ptrdiff_t col_stride = 0;
};

struct LogPass {
    std::size_t n_rows = 0, n_cols = 0;
    // Targets and predictions, and where their logarithms go (see
    // unit_stride_runs).
    Matrix in[2];
    OutMatrix out[2];
    Loop log;
    Domain domain = Domain::Any;
    double bound = 0.0;
    bool mark = false;  // fill LogOutcome::keep
};

struct LogOutcome {
    bool outside = false;    // an input outside the domain
    int errors[2] = {0, 0};  // numpy's error bits of each logarithm (Fpe*)
    // Rows whose two logarithms are all finite: per chunk of chunk_rows
    // rows (as count_finite_chunks counts them), and in all.
    std::size_t chunk_rows = 0;
    std::vector<std::size_t> finite_per_chunk;
    std::size_t finite_rows = 0;
    // With LogPass::mark: 1 for each row whose logarithms are all finite.
    std::vector<unsigned char> keep;
};

// Whether an input and its output are both row-major (col_stride 1,
// row_stride n_cols) or both have contiguous columns (row_stride 1): numpy's
// loop then runs at unit stride, as over a whole contiguous array.  The
// pass needs this.
bool unit_stride_runs(const LogPass& pass);

// Runs the pass on up to n_threads threads; the calling thread's
// floating-point flags are kept.
LogOutcome run_log_pass(const LogPass& pass, int n_threads);

}  // namespace kernels
