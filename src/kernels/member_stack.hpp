// Stacking the members' predictions into one buffer.
#pragma once

#include <cstddef>

namespace kernels {

// One member's prediction: `rows` x `outputs` aligned float64 values at the
// given byte strides (the output stride is unused when there is one output).
struct MemberPrediction {
    const char* data;
    std::ptrdiff_t row_stride;
    std::ptrdiff_t output_stride;
};

// Rows [begin, end) of the members side by side:
// out[(i - begin) * n_members + j] = member j's value for row i (one output
// each).
void interleave_members(const MemberPrediction* members, std::size_t n_members, std::size_t begin,
                        std::size_t end, double* out);

// Rows [begin, end) of the members one plane after another:
// out[j * plane + (i - begin) * outputs + k] = member j's value for row i,
// output k.
void concatenate_members(const MemberPrediction* members, std::size_t n_members, std::size_t begin,
                         std::size_t end, std::size_t outputs, std::size_t plane, double* out);

// All `rows` into a C-contiguous (rows, members) array (interleave), or a
// C-contiguous (members, rows, outputs) one (`planes`: concatenate), split
// by rows over up to `n_threads` threads.  The threads also share the first
// touch of a freshly allocated `out`.
void stack_members(const MemberPrediction* members, std::size_t n_members, std::size_t rows,
                   std::size_t outputs, bool planes, double* out, int n_threads);

}  // namespace kernels
