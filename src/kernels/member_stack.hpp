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

// Members side by side in each row: out[i * n_members + j] = member j's
// value for row i (one output each); `out` is C-contiguous (rows, members).
void interleave_members(const MemberPrediction* members, std::size_t n_members, std::size_t rows,
                        double* out);

// Members one after another: out[(j * rows + i) * outputs + k] = member j's
// value for row i, output k; `out` is C-contiguous (members, rows, outputs).
void concatenate_members(const MemberPrediction* members, std::size_t n_members, std::size_t rows,
                         std::size_t outputs, double* out);

}  // namespace kernels
