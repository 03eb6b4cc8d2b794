/*
 * Picks a native pass's thread count by asking scikit-learn's private OpenMP helper for its limit,
 * then capping it by the input size.
 */
#include "tavlo/threads.hpp"

#include <pybind11/pybind11.h>

#include <algorithm>

namespace py = pybind11;

namespace tavlo {

int thread_count(std::size_t n, std::size_t parallel_from, std::size_t per_thread) {
    if (n < parallel_from) return 1;
    py::object limit;
    try {
        limit = py::module_::import("sklearn.utils._openmp_helpers")
                    .attr("_openmp_effective_n_threads")();
    } catch (py::error_already_set& e) {
        // A scikit-learn without this private helper: stay on one thread.
        if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_AttributeError)) throw;
        return 1;
    }
    // With n = 2^20 and per_thread = 2^16 the cap is 16, so a limit of 8 gives 8; a per_thread of
    // zero is treated as one.
    const long threads =
        std::min<long>(limit.cast<long>(), static_cast<long>(n / std::max<std::size_t>(per_thread, 1)));
    // Never below one thread.
    return static_cast<int>(std::max<long>(threads, 1));
}

}  // namespace tavlo
