#include "kernels/member_stack.hpp"

#include <algorithm>
#include <cstring>

namespace kernels {

void stack_members(const MemberPrediction* members, std::size_t n_members, std::size_t rows,
                   std::size_t outputs, double* out) {
    // A block of rows of all members stays in the first-level caches.
    const std::size_t per_row = n_members * outputs;
    const std::size_t block = std::max<std::size_t>(1, 4096 / std::max<std::size_t>(1, per_row));
    for (std::size_t start = 0; start < rows; start += block) {
        const std::size_t stop = std::min(rows, start + block);
        for (std::size_t j = 0; j < n_members; ++j) {
            const MemberPrediction& m = members[j];
            for (std::size_t i = start; i < stop; ++i) {
                const char* src = m.data + static_cast<std::ptrdiff_t>(i) * m.row_stride;
                double* dst = out + i * per_row + j * outputs;
                for (std::size_t k = 0; k < outputs; ++k)
                    std::memcpy(dst + k, src + static_cast<std::ptrdiff_t>(k) * m.output_stride,
                                sizeof(double));
            }
        }
    }
}

}  // namespace kernels
