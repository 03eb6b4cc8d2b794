// The weighted mean and population spread over the members axis of a
// float64 (rows, members, outputs) array, in one pass over it, with numpy's
// operations in the order numpy's reductions take for the array's layout:
//   mean   = sum_j(a_ij * w_j) / scale           (sum_j(a_ij) / members without weights)
//   spread = sqrt(sum_j((a_ij - mean_i)^2 * w_j) / scale)
// Every row is reduced on its own, so the rows can be split over threads
// without changing a bit of the results.
#pragma once

#include <cstddef>

#include "kernels/member_stack.hpp"

namespace kernels {

enum class MemberLayout {
    // C-contiguous (rows, members, outputs): numpy sums the members of a
    // row pairwise when they are the contiguous axis (one output) and member
    // by member otherwise.
    Rows,
    // C-contiguous (members, rows, outputs) seen as (rows, members,
    // outputs), as numpy's transpose of a stack along axis 0: numpy adds one
    // member's plane after the other.
    Planes,
};

struct MemberStatistics {
    const double* predictions;
    MemberLayout layout;
    std::size_t rows, members, outputs;
    const double* weights;  // one per member, or null: no weights
    double scale;           // the sum of the weights (numpy's order); unused without weights
    double* mean;           // rows x outputs, C-contiguous
    double* spread;         // rows x outputs, or null: the mean alone
};

// Fills mean (and spread), the rows split over up to `n_threads` threads;
// false when any of them (or a variance) is not finite, that is when
// numpy's arithmetic would have overflowed or met a NaN or infinity and
// raised its floating-point warnings.
bool member_statistics(const MemberStatistics& s, int n_threads);

// The same results for the stack that stack_members would make of
// `members` (`predictions` unused): Rows with one output from interleaved
// answers, Planes from concatenated ones.  The stack is never written out:
// rows are read from the answers where they are (Rows), or a few rows of
// every member at a time are stacked into a buffer that stays in the
// thread's cache and reduced there (Planes).
bool answer_statistics(const MemberPrediction* members, const MemberStatistics& s, int n_threads);

}  // namespace kernels
