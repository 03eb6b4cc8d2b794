/*
 * Takes the logarithm of both input matrices into their outputs, chunk of rows by chunk, with the
 * chunks shared out over threads. For each chunk, each input gets an optional domain test and then
 * numpy's loop over runs of adjacent elements. The chunk's rows whose two outputs are all finite
 * are then counted, optionally marking them in keep. Each share returns its own domain and error
 * flags, which are merged once all threads finish.
 */
#include "kernels/metric_logs.hpp"

#include <algorithm>

#include "kernels/parallel.hpp"

namespace kernels {

namespace {

// Elements of each matrix per chunk: in and out of both stay in the L2
// cache from the logarithm to the finiteness test.
constexpr std::size_t kChunkElements = 8192;

// A single row counts as row-major whatever its row stride, since only row 0 is ever addressed and
// its stride is multiplied by zero.
bool row_major(std::ptrdiff_t row_stride, std::ptrdiff_t col_stride, std::size_t n_rows,
               std::size_t n_cols) {
    return col_stride == 1 && (n_rows == 1 || row_stride == static_cast<std::ptrdiff_t>(n_cols));
}

bool both_row_major(const LogPass& p, int a) {
    return row_major(p.in[a].row_stride, p.in[a].col_stride, p.n_rows, p.n_cols) &&
           row_major(p.out[a].row_stride, p.out[a].col_stride, p.n_rows, p.n_cols);
}

// Calls f(in_offset, out_offset, length) for the runs of adjacent elements
// that rows [r0, r1) of input a and its output occupy: one run when both
// are row-major, else a run per column.
template <class F>
void for_each_run(const LogPass& p, int a, std::size_t r0, std::size_t r1, F&& f) {
    const Matrix& in = p.in[a];
    const OutMatrix& out = p.out[a];
    const auto row = static_cast<std::ptrdiff_t>(r0);
    if (both_row_major(p, a)) {
        f(row * in.row_stride, row * out.row_stride, (r1 - r0) * p.n_cols);
        return;
    }
    // Each column is handed to numpy's loop at stride 1, so this branch relies on row stride 1 for
    // input and output, as unit_stride_runs checks.
    for (std::size_t j = 0; j < p.n_cols; ++j) {
        const auto col = static_cast<std::ptrdiff_t>(j);
        f(row * in.row_stride + col * in.col_stride, row * out.row_stride + col * out.col_stride,
          r1 - r0);
    }
}

struct ShareOutcome {
    bool outside = false;
    int errors[2] = {0, 0};
};

// Chunks [from, to) of the pass.
ShareOutcome run_chunks(const LogPass& p, std::size_t chunk_rows, std::size_t from, std::size_t to,
                        std::size_t* finite_per_chunk, unsigned char* keep) {
    SavedErrors saved;
    ShareOutcome out;
    for (std::size_t c = from; c < to; ++c) {
        // The last chunk may be short: 10000 rows at 2730 per chunk leave chunk 3 with rows 8190
        // to 10000.
        const std::size_t r0 = c * chunk_rows, r1 = std::min(p.n_rows, r0 + chunk_rows);
        for (int a = 0; a < 2; ++a) {
            const Matrix& in = p.in[a];
            const OutMatrix& o = p.out[a];
            for_each_run(p, a, r0, r1, [&](std::ptrdiff_t in_at, std::ptrdiff_t out_at, std::size_t n) {
                if (p.domain != Domain::Any)
                    out.outside |= any_outside(in.data + in_at, n, p.domain, p.bound);
                out.errors[a] |= apply_unary(p.log, in.data + in_at, 1, o.data + out_at, 1, n);
            });
        }
        // The count reads the outputs just written. keep is offset by r0, so each chunk writes
        // only its own rows' flags.
        Rows rows;
        rows.n_rows = r1 - r0;
        rows.n_cols = p.n_cols;
        rows.a = {p.out[0].data + static_cast<std::ptrdiff_t>(r0) * p.out[0].row_stride,
                  p.out[0].row_stride, p.out[0].col_stride};
        rows.b = {p.out[1].data + static_cast<std::ptrdiff_t>(r0) * p.out[1].row_stride,
                  p.out[1].row_stride, p.out[1].col_stride};
        finite_per_chunk[c] = count_finite_rows(rows, keep ? keep + r0 : nullptr);
    }
    return out;
}

}  // namespace

bool unit_stride_runs(const LogPass& p) {
    // An input fails only when it is neither row-major on both sides, nor a single row, nor
    // contiguous by column on both sides.
    for (int a = 0; a < 2; ++a)
        if (!both_row_major(p, a) &&
            !(p.n_rows == 1 || (p.in[a].row_stride == 1 && p.out[a].row_stride == 1)))
            return false;
    return true;
}

LogOutcome run_log_pass(const LogPass& p, int n_threads) {
    LogOutcome result;
    // Roughly kChunkElements per chunk, at least one row: 3 columns give 2730 rows, 10000 columns
    // give 1. The inner max keeps zero columns from dividing by zero.
    result.chunk_rows = std::max<std::size_t>(1, kChunkElements / std::max<std::size_t>(p.n_cols, 1));
    // Ceiling division: 10000 rows at 2730 per chunk make 4 chunks.
    const std::size_t n_chunks = (p.n_rows + result.chunk_rows - 1) / result.chunk_rows;
    result.finite_per_chunk.assign(n_chunks, 0);
    if (p.mark) result.keep.assign(p.n_rows, 0);
    // One slot per share, so threads never write the same outcome.
    std::vector<ShareOutcome> outcomes(shares(n_chunks, 1, n_threads));
    for_each_share(n_chunks, 1, n_threads, [&](std::size_t k, std::size_t from, std::size_t to) {
        outcomes[k] = run_chunks(p, result.chunk_rows, from, to, result.finite_per_chunk.data(),
                                 p.mark ? result.keep.data() : nullptr);
    });
    for (const ShareOutcome& o : outcomes) {
        result.outside |= o.outside;
        result.errors[0] |= o.errors[0];
        result.errors[1] |= o.errors[1];
    }
    // Summed only after all threads have filled their chunks' counts.
    for (std::size_t n : result.finite_per_chunk) result.finite_rows += n;
    return result;
}

}  // namespace kernels
