#include "kernels/member_stack.hpp"

#include <algorithm>

namespace kernels {

namespace {

// Element strides of aligned arrays are whole multiples of sizeof(double),
// so the sources are read as doubles.
constexpr auto kSize = static_cast<std::ptrdiff_t>(sizeof(double));

const double* values(const MemberPrediction& m) { return reinterpret_cast<const double*>(m.data); }

}  // namespace

void interleave_members(const MemberPrediction* members, std::size_t n_members, std::size_t rows,
                        double* __restrict out) {
    // A few rows at a time, members inner: the output is written in order
    // and each member's rows are read a few at a time.
    constexpr std::size_t kRows = 4;
    std::size_t i = 0;
    for (; i + kRows <= rows; i += kRows, out += kRows * n_members) {
        for (std::size_t j = 0; j < n_members; ++j) {
            const std::ptrdiff_t stride = members[j].row_stride / kSize;
            const double* __restrict src = values(members[j]) + static_cast<std::ptrdiff_t>(i) * stride;
            for (std::size_t r = 0; r < kRows; ++r)
                out[r * n_members + j] = src[static_cast<std::ptrdiff_t>(r) * stride];
        }
    }
    for (; i < rows; ++i, out += n_members)
        for (std::size_t j = 0; j < n_members; ++j)
            out[j] = values(members[j])[static_cast<std::ptrdiff_t>(i) * (members[j].row_stride / kSize)];
}

void concatenate_members(const MemberPrediction* members, std::size_t n_members, std::size_t rows,
                         std::size_t outputs, double* __restrict out) {
    for (std::size_t j = 0; j < n_members; ++j, out += rows * outputs) {
        const std::ptrdiff_t row = members[j].row_stride / kSize;
        const std::ptrdiff_t col = outputs == 1 ? 1 : members[j].output_stride / kSize;
        const double* __restrict src = values(members[j]);
        if (col == 1 && row == static_cast<std::ptrdiff_t>(outputs)) {
            std::copy(src, src + rows * outputs, out);
            continue;
        }
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t k = 0; k < outputs; ++k)
                out[i * outputs + k] =
                    src[static_cast<std::ptrdiff_t>(i) * row + static_cast<std::ptrdiff_t>(k) * col];
    }
}

}  // namespace kernels
