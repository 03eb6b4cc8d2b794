#include "tavlo/preprocessing/native_pass.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "kernels/ufunc_chain.hpp"
#include "runtime/semantics.hpp"
#include "runtime/threads.hpp"
#include "runtime/ufunc.hpp"
#include "tavlo/ndarray.hpp"
#include "tavlo/threads.hpp"

namespace tavlo::pre {

namespace {

static_assert(std::is_same_v<rt::UfuncInnerLoop, kernels::InnerLoop>,
              "numpy's inner-loop signature");

// Below this many elements the pass keeps the GIL.
constexpr std::size_t kReleaseGil = std::size_t(1) << 14;

kernels::Loop loop_of(py::handle np, py::handle ufunc, int nin) {
    rt::UfuncLoop l = rt::float64_loop(np.attr("ufunc"), ufunc, nin);
    return {l.fn, l.data};
}

double bits_to_double(std::uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Single inputs that make numpy's float64 loops raise their errors: the
// edges of the logarithms' domains, overflow and underflow of the
// exponentials, subnormals and a signalling NaN.
std::vector<double> candidate_probes() {
    const double inf = std::numeric_limits<double>::infinity();
    return {0.0,    -1.0,  -2.0,   -inf,    inf,     1000.0, -1000.0, 5e-324, -5e-324,
            1e-300, -1e-300, 1e300, -1e300, bits_to_double(UINT64_C(0x7ff0000000000001)),
            bits_to_double(UINT64_C(0xfff0000000000001))};
}

// A small input on which one step raises exactly `errors`, or an empty one.
std::vector<double> probe_for(const kernels::Chain& chain, bool clip, int errors) {
    std::vector<double> picked;
    int covered = 0;
    for (double p : candidate_probes()) {
        double z = p;
        const int e = kernels::step_errors(chain, clip, &z, 1);
        if (e && (e & ~errors) == 0 && (e & ~covered)) {
            picked.push_back(p);
            covered |= e;
        }
    }
    if (covered != errors) return {};
    std::vector<double> z = picked;
    if (kernels::step_errors(chain, clip, z.data(), z.size()) != errors) return {};
    return picked;
}

py::array_t<double> as_array(const std::vector<double>& values) {
    py::array_t<double> arr(static_cast<py::ssize_t>(values.size()));
    std::memcpy(arr.mutable_data(), values.data(), values.size() * sizeof(double));
    return arr;
}

}  // namespace

py::object native_pass(py::handle np, py::handle X, const Pass& pass) {
    std::optional<py::array> found = exact_ndarray(X);
    if (!found || !rt::truth(rt::eq(X.attr("dtype"), np.attr("dtype")("float64"))) ||
        !typed_readable(*found))
        return {};
    const py::array& in = *found;
    const bool c_order = in.flags() & py::array::c_style;
    if (!c_order && !(in.flags() & py::array::f_style)) return {};

    kernels::Chain chain;
    chain.negate_first = pass.negate_first;
    chain.negate_last = pass.negate_last;
    if (!pass.bound.is_none()) {
        if (!PyFloat_CheckExact(pass.bound.ptr())) return {};
        chain.clip = loop_of(np, np.attr("maximum"), 2);
        if (!chain.clip.fn) return {};
        chain.bound = pass.bound.cast<double>();
    }
    if (pass.base) {
        if (!PyFloat_CheckExact(pass.base.ptr())) return {};
        chain.f_has_base = true;
        chain.base = pass.base.cast<double>();
    }
    chain.f = loop_of(np, pass.f, chain.f_has_base ? 2 : 1);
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

    // numpy reports a step's errors after that step, by np.errstate (warn,
    // raise, call, ...).  Each step that raised errors is replayed on a tiny
    // input raising the same ones, so numpy's own machinery reports them.
    if (errors.clip || errors.f) {
        std::vector<double> clip_probe, f_probe;
        if (errors.clip && (clip_probe = probe_for(chain, true, errors.clip)).empty()) return {};
        if (errors.f && (f_probe = probe_for(chain, false, errors.f)).empty()) return {};
        if (errors.clip) np.attr("maximum")(as_array(clip_probe), pass.bound);
        if (errors.f) {
            if (pass.base) pass.f(pass.base, as_array(f_probe));
            else pass.f(as_array(f_probe));
        }
    }
    return std::move(out);
}

}  // namespace tavlo::pre
