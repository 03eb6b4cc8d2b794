// The weighted mean and population spread over the members axis of a
// C-contiguous float64 (rows, members, outputs) array, in one pass over the
// rows, with numpy's operations in numpy's order:
//   mean   = sum_j(a_ij * w_j) / scale           (sum_j(a_ij) / members without weights)
//   spread = sqrt(sum_j((a_ij - mean_i)^2 * w_j) / scale)
// where numpy reduces along the members axis pairwise when it is the
// contiguous axis (one output) and member by member otherwise.
#pragma once

#include <cstddef>

namespace kernels {

struct MemberStatistics {
    const double* predictions;  // rows x members x outputs, C-contiguous
    std::size_t rows, members, outputs;
    const double* weights;  // one per member, or null: no weights
    double scale;           // the sum of the weights (numpy's order); unused without weights
    double* mean;           // rows x outputs
    double* spread;         // rows x outputs, or null: the mean alone
};

// Fills mean (and spread); false when any of them (or a variance) is not
// finite, that is when numpy's arithmetic would have overflowed or met a
// NaN or infinity and raised its floating-point warnings.
bool member_statistics(const MemberStatistics& s);

}  // namespace kernels
