/*
 * Groups row numbers by code with a counting sort. Rows of group g end up in rows[starts[g],
 * starts[g + 1]), in ascending order.
 */
#include "kernels/group.hpp"

#include <vector>

namespace kernels {

bool group_rows(const std::int64_t* codes, std::size_t n, std::size_t n_groups,
                std::int64_t* starts, std::int64_t* rows) {
    const auto groups = static_cast<std::int64_t>(n_groups);
    for (std::size_t g = 0; g <= n_groups; ++g) starts[g] = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (codes[i] < 0 || codes[i] >= groups) return false;
        // Example: codes {1,0,1} give counts {0,1,2}. The prefix sums make these {0,1,3}, and rows
        // becomes {1,0,2}.
        ++starts[codes[i] + 1];
    }
    for (std::size_t g = 0; g < n_groups; ++g) starts[g + 1] += starts[g];
    std::vector<std::int64_t> next(starts, starts + n_groups);
    for (std::size_t i = 0; i < n; ++i) rows[next[codes[i]]++] = static_cast<std::int64_t>(i);
    return true;
}

}  // namespace kernels
