/*
 * Copies the members' strided float64 predictions into one contiguous buffer, either interleaved
 * as (rows, members) or as consecutive (rows, outputs) planes, one per member. stack_members cuts
 * the rows into blocks and spreads them over threads with for_each_block. Each block calls one of
 * the two copy routines with out already offset to the block's first row. Byte strides are turned
 * into element strides by dividing by sizeof(double).
 */
#include "kernels/member_stack.hpp"

#include <algorithm>

#include "kernels/parallel.hpp"

namespace kernels {

namespace {

// Element strides of aligned arrays are whole multiples of sizeof(double),
// so the sources are read as doubles.
constexpr auto kSize = static_cast<std::ptrdiff_t>(sizeof(double));

const double* values(const MemberPrediction& m) { return reinterpret_cast<const double*>(m.data); }

// Rows a thread takes at a time.
constexpr std::size_t kBlockRows = 1024;

}  // namespace

void interleave_members(const MemberPrediction* members, std::size_t n_members, std::size_t begin,
                        std::size_t end, double* __restrict out) {
    // A few rows at a time, members inner: the output is written in order
    // and each member's rows are read a few at a time.
    constexpr std::size_t kRows = 4;
    std::size_t i = begin;
    // Groups of four rows, then a tail loop: with begin 0 and end 10, rows 0–7 go in two groups
    // and rows 8–9 one at a time.
    for (; i + kRows <= end; i += kRows, out += kRows * n_members) {
        for (std::size_t j = 0; j < n_members; ++j) {
            // Element stride, e.g. a 16-byte row stride steps 2 doubles.
            const std::ptrdiff_t stride = members[j].row_stride / kSize;
            const double* __restrict src = values(members[j]) + static_cast<std::ptrdiff_t>(i) * stride;
            for (std::size_t r = 0; r < kRows; ++r)
                out[r * n_members + j] = src[static_cast<std::ptrdiff_t>(r) * stride];
        }
    }
    for (; i < end; ++i, out += n_members)
        for (std::size_t j = 0; j < n_members; ++j)
            out[j] = values(members[j])[static_cast<std::ptrdiff_t>(i) * (members[j].row_stride / kSize)];
}

void concatenate_members(const MemberPrediction* members, std::size_t n_members, std::size_t begin,
                         std::size_t end, std::size_t outputs, std::size_t plane,
                         double* __restrict out) {
    const std::size_t count = end - begin;
    for (std::size_t j = 0; j < n_members; ++j, out += plane) {
        const std::ptrdiff_t row = members[j].row_stride / kSize;
        // With one output the output stride is never read, and k is always 0, so any column step
        // would do.
        const std::ptrdiff_t col = outputs == 1 ? 1 : members[j].output_stride / kSize;
        const double* __restrict src = values(members[j]) + static_cast<std::ptrdiff_t>(begin) * row;
        // When a member's rows are packed with exactly `outputs` values each, the block is one run
        // and is copied at once; for example, 3 outputs with a 24-byte row stride.
        if (col == 1 && row == static_cast<std::ptrdiff_t>(outputs)) {
            std::copy(src, src + count * outputs, out);
            continue;
        }
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t k = 0; k < outputs; ++k)
                out[i * outputs + k] =
                    src[static_cast<std::ptrdiff_t>(i) * row + static_cast<std::ptrdiff_t>(k) * col];
    }
}

void stack_members(const MemberPrediction* members, std::size_t n_members, std::size_t rows,
                   std::size_t outputs, bool planes, double* out, int n_threads) {
    for_each_block(rows, kBlockRows, n_threads, [&](std::size_t, std::size_t a, std::size_t b) {
        // plane = rows * outputs spans a member's whole plane, so the block's offset a * outputs
        // lands at the same rows in every member's plane.
        if (planes) concatenate_members(members, n_members, a, b, outputs, rows * outputs, out + a * outputs);
        else interleave_members(members, n_members, a, b, out + a * n_members);
    });
}

}  // namespace kernels
