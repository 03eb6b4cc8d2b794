#include "tavlo/metrics/row_sums.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "runtime/semantics.hpp"
#include "runtime/threads.hpp"
#include "tavlo/metrics/native_logs.hpp"
#include "tavlo/ndarray.hpp"
#include "tavlo/threads.hpp"

namespace tavlo::metrics {

using namespace pybind11::literals;

namespace {

// Rows are counted for "drop" in chunks of about this many elements.
constexpr std::size_t kChunkElements = 8192;

template <class F>
auto run(const kernels::Rows& r, F&& f) {
    decltype(f()) result{};
    rt::without_gil_if(r.n_rows * r.n_cols > kReleaseGil, [&] { result = f(); });
    return result;
}

// An exact ndarray of native float64 with `ndim` dimensions and aligned
// elements: every stride the kernel steps by is a whole number of doubles.
bool plain_float64(py::handle x, int ndim) {
    std::optional<py::array> a = exact_ndarray(x);
    return a && a->ndim() == ndim && has_dtype<double>(*a) && typed_readable(*a);
}

// The rows per block in which this numpy adds a long contiguous column,
// learnt once when the metrics module loads (the import runs alone).
std::atomic<std::size_t> numpy_sum_block{0};

// The kernel's view of x when it is an exact numpy ndarray of native
// float64, two-dimensional, with aligned elements.
std::optional<kernels::Matrix> matrix_view(py::handle x) {
    if (!plain_float64(x, 2)) return std::nullopt;
    py::array a = py::reinterpret_borrow<py::array>(x);
    const auto item = static_cast<py::ssize_t>(sizeof(double));
    return kernels::Matrix{static_cast<const double*>(a.data()), a.strides(0) / item,
                           a.strides(1) / item};
}

py::array_t<double> to_array(const double* values, std::size_t n) {
    return py::array_t<double>(static_cast<py::ssize_t>(n), values);
}

py::object squared(py::handle x) {
    PyObject* r = PyNumber_Power(x.ptr(), py::int_(2).ptr(), Py_None);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object column_sum(py::handle np, py::handle x) { return np.attr("sum")(x, "axis"_a = 0); }

// ---- the numpy formulation, step by step ----

py::object numpy_measure(py::handle np, const Prepared& p, kernels::Measure m, double eps) {
    switch (m) {
        case kernels::Measure::Absolute:
            return np.attr("abs")(p.log_true - p.log_pred);
        case kernels::Measure::Squared:
            return squared(p.log_true - p.log_pred);
        case kernels::Measure::AbsolutePercentage:
            break;
    }
    py::object denom = np.attr("maximum")(np.attr("abs")(p.log_true), py::float_(eps));
    return np.attr("abs")((p.log_true - p.log_pred) / denom);
}

// Weights as one column, so that a row's weight multiplies all its outputs.
py::object weight_column(const Prepared& p) { return p.sample_weight.attr("reshape")(-1, 1); }

// (ss_res, mean_true)
std::pair<py::object, py::object> numpy_residual_sums(py::handle np, const Prepared& p) {
    if (p.sample_weight.is_none()) {
        py::object residual = p.log_true - p.log_pred;
        py::object ss_res = column_sum(np, squared(residual));
        return {ss_res, np.attr("mean")(p.log_true, "axis"_a = 0)};
    }
    py::object w = weight_column(p);
    py::object w_sum = column_sum(np, w);
    py::object residual = p.log_true - p.log_pred;
    py::object ss_res = column_sum(np, w * squared(residual));
    return {ss_res, column_sum(np, w * p.log_true) / w_sum};
}

py::object numpy_total_sums(py::handle np, const Prepared& p, py::handle mean_true) {
    py::object spread = squared(p.log_true - mean_true);
    if (p.sample_weight.is_none()) return column_sum(np, spread);
    return column_sum(np, weight_column(p) * spread);
}

// ---- fused with the logarithm (Prepared::pending) ----

// The kernel's rows of a pending single column: the inputs themselves.
kernels::Rows pending_rows(const Prepared& p) {
    const Prepared::Pending& d = *p.pending;
    py::array a = py::reinterpret_borrow<py::array>(d.y_true);
    py::array b = py::reinterpret_borrow<py::array>(d.y_pred);
    kernels::Rows r;
    r.n_rows = static_cast<std::size_t>(a.shape(0));
    r.n_cols = 1;
    r.a = {static_cast<const double*>(a.data()), 1, 0};
    r.b = {static_cast<const double*>(b.data()), 1, 0};
    if (!p.sample_weight.is_none()) {
        py::array w = py::reinterpret_borrow<py::array>(p.sample_weight);
        r.w = static_cast<const double*>(w.data());
        r.w_stride = w.strides(0) / static_cast<py::ssize_t>(sizeof(double));
    }
    r.skip_nonfinite = p.skip_nonfinite;
    r.n_kept = p.n_rows;
    if (!d.terms.raise) r.floor = d.terms.bound;
    if (p.skip_nonfinite) {
        r.kept_per_chunk = p.kept_per_chunk.data();
        r.chunk_rows = p.chunk_rows;
    }
    r.pairwise = true;
    r.block = numpy_sum_block.load(std::memory_order_relaxed);
    r.threads = tavlo::thread_count(2 * r.n_rows);
    return r;
}

// After the first fused pass: the domain error, numpy's reports of the
// transform's errors and the finiteness error, as the transform would have
// given them.  False, with nothing done, when the pass cannot stand for the
// transform (the rows it left out were not those with non-finite
// logarithms, or the errors cannot be replayed).
bool report_pending(Prepared& p, const kernels::FusedOutcome& out) {
    const Prepared::Pending& d = *p.pending;
    if (out.mismatch) return false;
    if (out.outside) raise_outside_domain(d.terms.domain == kernels::Domain::Above);
    if (!report_errors(d.transform, d.terms.log, out.errors)) return false;
    p.reported = true;
    if (out.nonfinite) raise_nonfinite_after_log();
    return true;
}

// mean_measure on pending logarithms; empty when numpy must take over (the
// logarithms are then computed whole, and reported unless they were).
std::optional<py::object> pending_mean_measure(py::handle np, Prepared& p, kernels::Measure m,
                                               double eps) {
    const kernels::Rows rows = pending_rows(p);
    double sum = 0.0, w_sum = 0.0;
    const kernels::FusedOutcome out =
        run(rows, [&] { return kernels::fused_measure_sums(rows, p.pending->terms, m, eps, &sum, &w_sum); });
    if (!report_pending(p, out)) {
        materialize(np, p, /*report=*/true);
        return std::nullopt;
    }
    const bool weighted = rows.w != nullptr;
    // A weight total of 0 is left to numpy's average, which refuses it.
    if (out.fp_exception || (weighted && w_sum == 0.0)) {
        materialize(np, p, /*report=*/false);
        return std::nullopt;
    }
    py::object total = to_array(&sum, 1);
    if (!weighted) return total / py::int_(p.n_rows);
    return total / to_array(&w_sum, 1);
}

std::optional<SumsOfSquares> pending_sums_of_squares(py::handle np, Prepared& p) {
    const kernels::Rows rows = pending_rows(p);
    const bool weighted = rows.w != nullptr;
    double sums[2] = {0.0, 0.0}, w_sum = 0.0;
    const kernels::FusedOutcome first =
        run(rows, [&] { return kernels::fused_residual_sums(rows, p.pending->terms, sums, &w_sum); });
    if (!report_pending(p, first)) {
        materialize(np, p, /*report=*/true);
        return std::nullopt;
    }
    if (first.fp_exception) {
        materialize(np, p, /*report=*/false);
        return std::nullopt;
    }
    SumsOfSquares out;
    out.ss_res = to_array(&sums[0], 1);
    py::object total = to_array(&sums[1], 1);
    py::object mean_true = weighted ? total / to_array(&w_sum, 1) : total / py::int_(p.n_rows);
    std::optional<py::array> center = typed_vector<double>(
        np.attr("ascontiguousarray")(mean_true, "dtype"_a = np.attr("float64")));
    if (center && center->size() == 1) {
        kernels::LogTerms terms = p.pending->terms;
        terms.true_only = true;
        const auto* c = static_cast<const double*>(center->data());
        double ss_tot = 0.0;
        const kernels::FusedOutcome second =
            run(rows, [&] { return kernels::fused_total_sums(rows, terms, c, &ss_tot); });
        if (!second.fp_exception && !second.mismatch) {
            out.ss_tot = to_array(&ss_tot, 1);
            return out;
        }
    }
    materialize(np, p, /*report=*/false);
    settle(np, p);
    out.ss_tot = numpy_total_sums(np, p, mean_true);
    return out;
}

}  // namespace

void learn_numpy_summation(py::handle np) {
    // numpy adds a column either pairwise as a whole or block by block
    // (8192 rows, its reduction buffer).  The sum below tells them apart:
    // 2**53 + 1 rounds back to 2**53 when the blocks meet it in that order,
    // -(2**53) + 1 (in the whole column's second half) does not.
    py::object x = np.attr("zeros")(py::make_tuple(24576, 1));
    x[py::make_tuple(0, 0)] = py::float_(9007199254740992.0);
    x[py::make_tuple(16000, 0)] = py::float_(1.0);
    x[py::make_tuple(20000, 0)] = py::float_(-9007199254740992.0);
    const double total = np.attr("sum")(x, "axis"_a = 0)[py::int_(0)].cast<double>();
    numpy_sum_block.store(total == 0.0 ? 8192 : 0, std::memory_order_relaxed);
}

std::size_t count_kept_rows(const kernels::Rows& r, Prepared& p) {
    p.chunk_rows = std::max<std::size_t>(1, kChunkElements / std::max<std::size_t>(r.n_cols, 1));
    p.kept_per_chunk.assign((r.n_rows + p.chunk_rows - 1) / p.chunk_rows, 0);
    return run(r, [&] {
        return kernels::count_finite_chunks(r, p.chunk_rows, p.kept_per_chunk.data(), r.threads);
    });
}

std::optional<kernels::Rows> rows_view(const Prepared& p) {
    std::optional<kernels::Matrix> a = matrix_view(p.log_true), b = matrix_view(p.log_pred);
    if (!a || !b) return std::nullopt;
    py::array ta = py::reinterpret_borrow<py::array>(p.log_true);
    py::array tb = py::reinterpret_borrow<py::array>(p.log_pred);
    if (ta.shape(0) != tb.shape(0) || ta.shape(1) != tb.shape(1)) return std::nullopt;
    kernels::Rows r;
    r.n_rows = static_cast<std::size_t>(ta.shape(0));
    r.n_cols = static_cast<std::size_t>(ta.shape(1));
    r.a = *a;
    r.b = *b;
    if (!p.sample_weight.is_none()) {
        if (!plain_float64(p.sample_weight, 1)) return std::nullopt;
        py::array w = py::reinterpret_borrow<py::array>(p.sample_weight);
        if (static_cast<std::size_t>(w.shape(0)) != r.n_rows) return std::nullopt;
        r.w = static_cast<const double*>(w.data());
        r.w_stride = w.strides(0) / static_cast<py::ssize_t>(sizeof(double));
    }
    r.skip_nonfinite = p.skip_nonfinite;
    r.n_kept = p.skip_nonfinite ? p.n_rows : r.n_rows;
    r.threads = tavlo::thread_count(r.n_rows * r.n_cols);
    if (p.skip_nonfinite && !p.kept_per_chunk.empty()) {
        r.kept_per_chunk = p.kept_per_chunk.data();
        r.chunk_rows = p.chunk_rows;
    }
    if (p.skip_nonfinite && p.keep.size() == r.n_rows) r.keep = p.keep.data();
    // numpy sums each column pairwise where it reduces along contiguous
    // columns: one column, or column-major arrays (its selection under
    // "drop" is row-major); row-major data row after row.
    const bool column_major = (ta.flags() & py::array::f_style) && (tb.flags() & py::array::f_style);
    r.pairwise = r.n_cols == 1 || (column_major && !p.rows_selected);
    r.block = numpy_sum_block.load(std::memory_order_relaxed);
    return r;
}

py::object mean_measure(py::handle np, Prepared& p, kernels::Measure m, double eps) {
    if (p.pending)
        if (std::optional<py::object> result = pending_mean_measure(np, p, m, eps)) return *result;
    const bool weighted = !p.sample_weight.is_none();
    if (std::optional<kernels::Rows> rows = rows_view(p)) {
        std::vector<double> sums(rows->n_cols);
        double w_sum = 0.0;
        const kernels::Outcome out =
            run(*rows, [&] { return kernels::measure_sums(*rows, m, eps, sums.data(), &w_sum); });
        if (out.nonfinite && p.finite_unchecked) raise_nonfinite_after_log();
        p.finite_unchecked = false;
        // A weight total of 0 is left to numpy's average, which refuses it.
        if (!out.fp_exception && !out.nonfinite && !(weighted && w_sum == 0.0)) {
            py::object total = to_array(sums.data(), sums.size());
            if (!weighted) return total / py::int_(p.n_rows);
            return total / to_array(&w_sum, 1);
        }
    }
    settle(np, p);
    return weighted_mean_per_output(np, numpy_measure(np, p, m, eps), p.sample_weight);
}

SumsOfSquares sums_of_squares(py::handle np, Prepared& p) {
    if (p.pending)
        if (std::optional<SumsOfSquares> sums = pending_sums_of_squares(np, p)) return *sums;
    const bool weighted = !p.sample_weight.is_none();
    std::optional<kernels::Rows> rows = rows_view(p);
    SumsOfSquares out;
    py::object mean_true;
    if (rows) {
        const std::size_t k = rows->n_cols;
        std::vector<double> sums(2 * k);
        double w_sum = 0.0;
        const kernels::Outcome first =
            run(*rows, [&] { return kernels::residual_sums(*rows, sums.data(), &w_sum); });
        if (first.nonfinite && p.finite_unchecked) raise_nonfinite_after_log();
        p.finite_unchecked = false;
        if (!first.fp_exception && !first.nonfinite) {
            out.ss_res = to_array(sums.data(), k);
            py::object total = to_array(sums.data() + k, k);
            mean_true = weighted ? total / to_array(&w_sum, 1) : total / py::int_(p.n_rows);
        } else {
            rows.reset();
        }
    }
    if (!mean_true) {
        settle(np, p);
        std::tie(out.ss_res, mean_true) = numpy_residual_sums(np, p);
    }
    if (rows) {
        std::optional<py::array> center = typed_vector<double>(
            np.attr("ascontiguousarray")(mean_true, "dtype"_a = np.attr("float64")));
        if (center && static_cast<std::size_t>(center->size()) == rows->n_cols) {
            const auto* c = static_cast<const double*>(center->data());
            std::vector<double> ss_tot(rows->n_cols);
            const kernels::Outcome second =
                run(*rows, [&] { return kernels::total_sums(*rows, c, ss_tot.data()); });
            if (!second.fp_exception) out.ss_tot = to_array(ss_tot.data(), ss_tot.size());
        }
    }
    if (!out.ss_tot) {
        settle(np, p);
        out.ss_tot = numpy_total_sums(np, p, mean_true);
    }
    return out;
}

py::object sums_of_squares_score(rt::Call& c, Prepared& p, Scores scores) {
    py::object np = c.g("np");
    if (p.n_rows < 2) {
        settle(np, p);
        return too_few_rows(c.globals(), c.g("UndefinedMetricWarning"), __LINE__);
    }
    SumsOfSquares sums = sums_of_squares(np, p);
    // Pending logarithms are of a single column.
    py::object n_outputs = p.pending ? py::object(py::int_(1))
                                     : py::object(p.log_true.attr("shape")[py::int_(1)]);
    py::object per_output = scores(np, sums, n_outputs);
    return c.g("_aggregate_multioutput")(per_output, p.multioutput);
}

}  // namespace tavlo::metrics
