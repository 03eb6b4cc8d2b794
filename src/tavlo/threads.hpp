// How many threads a native pass may use.
#pragma once

#include <cstddef>

namespace tavlo {

// Native work over at least this many elements runs without the GIL; on
// less, releasing and taking it back costs more than other threads gain.
constexpr std::size_t kReleaseGil = std::size_t(1) << 16;

// The threads scikit-learn's compiled code would use (OpenMP's limit, as
// threadpoolctl and OMP_NUM_THREADS set it) for work over `n` elements:
// one below `parallel_from` elements, and at least `per_thread` elements
// for each thread.  Needs the GIL.
int thread_count(std::size_t n, std::size_t parallel_from = std::size_t(1) << 18,
                 std::size_t per_thread = std::size_t(1) << 16);

}  // namespace tavlo
