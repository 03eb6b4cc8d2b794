// Grouping rows by an integer code in one counting pass.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kernels {

// Rows grouped by code, each group in ascending row order: group g holds
// rows[starts[g] .. starts[g + 1]).  `codes` has n entries in [0, n_groups);
// `starts` has n_groups + 1 entries.  Returns false (writing nothing
// meaningful) when a code is out of range.
bool group_rows(const std::int64_t* codes, std::size_t n, std::size_t n_groups,
                std::int64_t* starts, std::int64_t* rows);

}  // namespace kernels
