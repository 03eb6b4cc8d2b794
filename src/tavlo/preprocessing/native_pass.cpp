/*
 * Runs a fused negate, clip, function and negate chain over a float64 array using numpy's own
 * inner loops. Whenever a condition for this fails, it returns a null object so the caller falls
 * back to numpy. Floating-point errors raised natively are then replayed through numpy, so
 * np.errstate reports them.
 */
#include "tavlo/preprocessing/native_pass.hpp"

#include <pybind11/numpy.h>

#include <vector>

#include "kernels/ufunc_chain.hpp"
#include "runtime/semantics.hpp"
#include "runtime/threads.hpp"
#include "tavlo/ndarray.hpp"
#include "tavlo/numpy_loops.hpp"
#include "tavlo/threads.hpp"

namespace tavlo::pre {

namespace {


}  // namespace

py::object native_pass(py::handle np, py::handle X, const Pass& pass) {
    std::optional<py::array> found = exact_ndarray(X);
    // Only an exact ndarray of dtype float64 that typed_readable accepts qualifies.
    if (!found || !rt::truth(rt::eq(X.attr("dtype"), np.attr("dtype")("float64"))) ||
        !typed_readable(*found))
        return {};
    const py::array& in = *found;
    const bool c_order = in.flags() & py::array::c_style;
    // Arrays that are neither C- nor F-contiguous fall back, because run_chain receives src and
    // dst as flat buffers of n entries.
    if (!c_order && !(in.flags() & py::array::f_style)) return {};

    kernels::Chain chain;
    chain.negate_first = pass.negate_first;
    chain.negate_last = pass.negate_last;
    if (!pass.bound.is_none()) {
        // Only an exact Python float is cast. The scaler's lower_bound builds its floor with
        // float(), so its bounds qualify.
        if (!PyFloat_CheckExact(pass.bound.ptr())) return {};
        chain.clip = numpy_loop(np, np.attr("maximum"), 2);
        if (!chain.clip.fn) return {};
        chain.bound = pass.bound.cast<double>();
    }
    if (pass.base) {
        if (!PyFloat_CheckExact(pass.base.ptr())) return {};
        chain.f_has_base = true;
        chain.base = pass.base.cast<double>();
    }
    chain.f = numpy_loop(np, pass.f, chain.f_has_base ? 2 : 1);
    if (!chain.f.fn) return {};

    // The result takes the input's memory order, as numpy's K order does.
    py::array out = np.attr("empty")(in.attr("shape"), py::arg("dtype") = np.attr("float64"),
                                     py::arg("order") = c_order ? "C" : "F");
    const std::size_t n = static_cast<std::size_t>(in.size());
    const int threads = tavlo::thread_count(n);
    const auto* src = static_cast<const double*>(in.data());
    auto* dst = static_cast<double*>(out.mutable_data());
    kernels::ChainErrors errors;
    rt::without_gil_if(n >= kReleaseGil, [&] { errors = kernels::run_chain(src, dst, n, chain, threads); });

    // The errors of each step, reported by numpy as after its own step.
    const bool replayed = replay_errors(
        {{chain, true, errors.clip, [&](py::array_t<double> z) { np.attr("maximum")(z, pass.bound); }},
         {chain, false, errors.f, [&](py::array_t<double> z) {
              if (pass.base) pass.f(pass.base, z);
              else pass.f(z);
          }}});
    // When a probe is missing, the computed out is dropped and numpy redoes the whole pass.
    if (!replayed) return {};
    return std::move(out);
}

}  // namespace tavlo::pre
