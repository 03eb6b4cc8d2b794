/*
 * Adapts numpy's float64 inner loops for native passes, and replays the floating-point errors
 * those passes raised through numpy itself.
 */
#include "tavlo/numpy_loops.hpp"

#include <cstring>
#include <type_traits>

#include "runtime/ufunc.hpp"

namespace tavlo {

// numpy_loop hands l.fn over unconverted, which compiles only while both aliases name one
// signature.
static_assert(std::is_same_v<rt::UfuncInnerLoop, kernels::InnerLoop>,
              "numpy's inner-loop signature");

kernels::Loop numpy_loop(py::handle np, py::handle ufunc, int nin) {
    rt::UfuncLoop l = rt::float64_loop(np.attr("ufunc"), ufunc, nin);
    return {l.fn, l.data};
}

py::array_t<double> float64_array(const std::vector<double>& values) {
    py::array_t<double> arr(static_cast<py::ssize_t>(values.size()));
    if (!values.empty()) std::memcpy(arr.mutable_data(), values.data(), values.size() * sizeof(double));
    return arr;
}

bool replay_errors(const std::vector<ErrorReplay>& steps) {
    std::vector<std::vector<double>> probes(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const ErrorReplay& s = steps[i];
        // Steps that raised nothing get no probe. One failed probe returns false before any step
        // runs.
        if (s.errors && (probes[i] = kernels::error_probe(s.chain, s.clip, s.errors)).empty())
            return false;
    }
    // This second loop replays the steps only once every probe is known.
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (steps[i].errors) steps[i].run(float64_array(probes[i]));
    return true;
}

}  // namespace tavlo
