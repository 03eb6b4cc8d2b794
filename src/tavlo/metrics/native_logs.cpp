/*
 * Computes the log transform of validated targets and predictions with the raw loop numpy_loop
 * gets for the transform, run on float64 memory across threads and without the GIL. native_logs
 * transforms both arrays at once, tests the domain and marks the finite rows. defer_logs handles
 * only long single columns: it counts the rows "drop" keeps and records a Pending transform for
 * the row sums. Either one returns false when the inputs do not fit, which sends the caller to the
 * numpy path. report_errors replays the floating-point errors a pass met, so that np.errstate acts
 * as it would for a ufunc call.
 */
#include "tavlo/metrics/native_logs.hpp"

#include <pybind11/numpy.h>

#include <optional>
#include <vector>

#include "kernels/metric_logs.hpp"
#include "runtime/semantics.hpp"
#include "runtime/threads.hpp"
#include "tavlo/ndarray.hpp"
#include "tavlo/numpy_loops.hpp"
#include "tavlo/threads.hpp"

namespace tavlo::metrics {

using namespace pybind11::literals;

namespace {


// x as an exact, two-dimensional, C- or F-contiguous ndarray of native,
// aligned float64.
std::optional<py::array> contiguous_matrix(py::handle x) {
    // Any failed condition returns nullopt and so declines the native path. Either memory order is
    // accepted, because the strides are passed on to the kernel.
    std::optional<py::array> a = exact_ndarray(x);
    if (!a || a->ndim() != 2 || !has_dtype<double>(*a) || !typed_readable(*a) ||
        !(a->flags() & (py::array::c_style | py::array::f_style)))
        return std::nullopt;
    return a;
}

std::ptrdiff_t element_stride(const py::array& a, int axis) {
    // Byte strides become element strides: a C-ordered (n, 2) float64 array has byte strides (16,
    // 8), which give (2, 1).
    return a.strides(axis) / static_cast<py::ssize_t>(sizeof(double));
}

kernels::Matrix in_view(const py::array& a) {
    return {static_cast<const double*>(a.data()), element_stride(a, 0), element_stride(a, 1)};
}

kernels::OutMatrix out_view(py::array& a) {
    return {static_cast<double*>(a.mutable_data()), element_stride(a, 0), element_stride(a, 1)};
}

// The domain "raise" asks of the family's inputs; false for another family.
bool domain_of(py::handle family, kernels::Domain& domain, double& bound) {
    // The log10 family requires values above 0, and log1p requires values of at least -1. Any
    // other family returns false: defer_logs then declines, and native_logs runs without a domain
    // test.
    if (rt::truth(rt::eq(family, py::str("log10")))) {
        domain = kernels::Domain::Above;
        bound = 0.0;
        return true;
    }
    if (rt::truth(rt::eq(family, py::str("log1p")))) {
        domain = kernels::Domain::AtLeast;
        bound = -1.0;
        return true;
    }
    return false;
}

// Single columns shorter than this are transformed whole.
constexpr std::size_t kDeferFrom = std::size_t(1) << 15;
// Rows are counted for "drop" in chunks of this many.
constexpr std::size_t kCountChunk = 8192;

}  // namespace

bool report_errors(py::handle transform, const kernels::Loop& log, const int errors[2]) {
    // numpy reports each transform's errors after it, by np.errstate (warn,
    // raise, call, ...): replayed on inputs raising the same ones.
    kernels::Chain step;
    step.f = log;
    auto run = [&](py::array_t<double> z) { transform(z); };
    // errors[0] and errors[1] are the error flags from the two arrays' passes. Each is replayed by
    // running the transform on an input that raises the same errors. A false result makes
    // native_logs decline, after which numpy recomputes.
    return replay_errors({{step, false, errors[0], run}, {step, false, errors[1], run}});
}

bool defer_logs(py::handle np, py::handle y_true, py::handle y_pred, py::handle transform,
                py::handle family, bool raise, Prepared& p) {
    std::optional<py::array> in[2] = {contiguous_matrix(y_true), contiguous_matrix(y_pred)};
    // Deferral needs two (n, 1) columns of equal length with n >= kDeferFrom and a unit row
    // stride.
    if (!in[0] || !in[1] || in[0]->shape(1) != 1 || in[1]->shape(1) != 1 ||
        in[0]->shape(0) != in[1]->shape(0) || static_cast<std::size_t>(in[0]->shape(0)) < kDeferFrom ||
        element_stride(*in[0], 0) != 1 || element_stride(*in[1], 0) != 1)
        return false;
    const std::size_t n = static_cast<std::size_t>(in[0]->shape(0));
    // Weights, when present, must also be a plain 1D float64 array of length n, or deferral is
    // declined.
    if (!p.sample_weight.is_none()) {
        std::optional<py::array> w = exact_ndarray(p.sample_weight);
        if (!w || w->ndim() != 1 || !has_dtype<double>(*w) || !typed_readable(*w) ||
            static_cast<std::size_t>(w->shape(0)) != n)
            return false;
    }
    kernels::LogTerms terms;
    terms.log = numpy_loop(np, transform, 1);
    terms.raise = raise;
    // Deferral is declined when no usable loop is found or the family has no known domain.
    if (!terms.log.fn || !domain_of(family, terms.domain, terms.bound)) return false;

    if (!raise) {
        // A row is kept where both inputs are finite and above the bound.
        kernels::Rows rows;
        rows.n_rows = n;
        rows.n_cols = 1;
        rows.a = in_view(*in[0]);
        rows.b = in_view(*in[1]);
        rows.floor = terms.bound;
        // Ceiling division: n = 40000 gives 5 chunks of kCountChunk rows.
        std::vector<std::size_t> per_chunk((n + kCountChunk - 1) / kCountChunk);
        // Threads are sized by 2n because both columns are read.
        const int threads = tavlo::thread_count(2 * n);
        std::size_t kept = 0;
        rt::without_gil([&] { kept = kernels::count_finite_chunks(rows, kCountChunk, per_chunk.data(), threads); });
        // With fewer than two kept rows, deferral is declined and transform_logs handles those
        // cases.
        if (kept < 2) return false;
        p.rows_selected = true;
        p.n_rows = kept;
        p.skip_nonfinite = kept < n;
        p.chunk_rows = kCountChunk;
        p.kept_per_chunk = std::move(per_chunk);
    } else {
        // Under "raise", the domain and finiteness tests travel in terms to the sums, and all n
        // rows count.
        p.n_rows = n;
    }
    // Pending holds owned references to the inputs, the transform and the family until materialize
    // uses them.
    p.pending = Prepared::Pending{py::reinterpret_borrow<py::object>(y_true),
                                  py::reinterpret_borrow<py::object>(y_pred),
                                  py::reinterpret_borrow<py::object>(transform),
                                  py::reinterpret_borrow<py::object>(family), terms};
    return true;
}

bool native_logs(py::handle np, py::handle y_true, py::handle y_pred, py::handle transform,
                 py::handle family, bool raise, bool quiet, Prepared& p) {
    std::optional<py::array> in[2] = {contiguous_matrix(y_true), contiguous_matrix(y_pred)};
    // Both arrays must have the same shape and be non-empty; their memory orders may differ.
    if (!in[0] || !in[1] || in[0]->shape(0) != in[1]->shape(0) ||
        in[0]->shape(1) != in[1]->shape(1) || in[0]->size() == 0)
        return false;
    kernels::LogPass pass;
    pass.log = numpy_loop(np, transform, 1);
    if (!pass.log.fn) return false;
    // The domain is set only when raising and reporting. Quiet passes, used by materialize after
    // the reporting is done, skip the domain test.
    if (raise && !quiet) domain_of(family, pass.domain, pass.bound);
    pass.n_rows = static_cast<std::size_t>(in[0]->shape(0));
    pass.n_cols = static_cast<std::size_t>(in[0]->shape(1));
    // Each result takes its input's memory order, as numpy's K order does.
    py::array out[2];
    for (int a = 0; a < 2; ++a) {
        const bool c_order = in[a]->flags() & py::array::c_style;
        // Each output copies its input's order, which lets the kernel walk both with matching
        // strides.
        out[a] = np.attr("empty")(in[a]->attr("shape"), "dtype"_a = np.attr("float64"),
                                  "order"_a = c_order ? "C" : "F");
        pass.in[a] = in_view(*in[a]);
        pass.out[a] = out_view(out[a]);
    }
    // Declines when kernels::unit_stride_runs rejects the layout.
    if (!kernels::unit_stride_runs(pass)) return false;
    // Under "drop", the pass records the finite rows and the keep mask.
    pass.mark = !raise;

    const std::size_t n = 2 * static_cast<std::size_t>(in[0]->size());
    const int threads = tavlo::thread_count(n);
    kernels::LogOutcome r;
    // The GIL is released only from kReleaseGil elements upward.
    rt::without_gil_if(n >= kReleaseGil, [&] { r = kernels::run_log_pass(pass, threads); });
    // The domain error is raised before any errstate replay.
    if (r.outside) raise_outside_domain(pass.domain == kernels::Domain::Above);
    if (!quiet && !report_errors(transform, pass.log, r.errors)) return false;

    p.log_true = out[0];
    p.log_pred = out[1];
    if (raise) {
        // Under "raise", a single non-finite row raises, unless the pass is quiet.
        if (r.finite_rows < pass.n_rows && !quiet) raise_nonfinite_after_log();
        p.n_rows = pass.n_rows;
        return true;
    }
    if (r.finite_rows == 0 && !quiet) raise_all_dropped();
    p.rows_selected = true;
    p.n_rows = r.finite_rows;
    // The arrays still hold every row: the kept count, the per-chunk counts and the keep mask let
    // the sums skip the rest.
    p.skip_nonfinite = r.finite_rows < pass.n_rows;
    p.chunk_rows = r.chunk_rows;
    p.kept_per_chunk = std::move(r.finite_per_chunk);
    p.keep = std::move(r.keep);
    return true;
}

}  // namespace tavlo::metrics
