// Interleaving the members' predictions into one (rows, members, outputs)
// buffer.
#pragma once

#include <cstddef>

namespace kernels {

// One member's prediction: `rows` x `outputs` float64 values at the given
// byte strides (the output stride is unused when there is one output).
struct MemberPrediction {
    const char* data;
    std::ptrdiff_t row_stride;
    std::ptrdiff_t output_stride;
};

// out[(i * n_members + j) * outputs + k] = member j's value for row i,
// output k.  `out` is C-contiguous; rows are copied in cache-sized blocks so
// that every output line is written once.
void stack_members(const MemberPrediction* members, std::size_t n_members, std::size_t rows,
                   std::size_t outputs, double* out);

}  // namespace kernels
