/*
 * Maps output rows to input rows and writes them as float64, where combined rows past the input
 * are copies of drawn input rows with a row of noise added. compose_rows must succeed first, since
 * assemble_noisy checks no index itself. Both functions read `order`, `copies` and `n_input` in
 * the same way.
 */
#include "kernels/assemble.hpp"

#include "kernels/elements.hpp"

namespace kernels {

bool compose_rows(const std::int64_t* order, std::size_t n_out, std::size_t n_input,
                  const std::int64_t* copies, std::size_t n_copies, std::int64_t* source) {
    const std::int64_t n_combined = static_cast<std::int64_t>(n_input + n_copies);
    for (std::size_t k = 0; k < n_copies; ++k)
        if (copies[k] < 0 || copies[k] >= static_cast<std::int64_t>(n_input)) return false;
    for (std::size_t i = 0; i < n_out; ++i) {
        const std::int64_t c = order ? order[i] : static_cast<std::int64_t>(i);
        // A failure partway leaves `source` partly written.
        if (c < 0 || c >= n_combined) return false;
        // Example: with n_input = 3 and copies = {1}, combined row 3 maps to input row copies[0] =
        // 1.
        source[i] = c < static_cast<std::int64_t>(n_input) ? c : copies[c - n_input];
    }
    return true;
}

template <typename T>
void assemble_noisy(const char* src, std::ptrdiff_t row_stride, std::ptrdiff_t col_stride,
                    std::size_t ncols, std::size_t n_input, const std::int64_t* copies,
                    const double* noise, const std::int64_t* order, std::size_t n_out,
                    double* out) {
    const std::int64_t n_in = static_cast<std::int64_t>(n_input);
    for (std::size_t i = 0; i < n_out; ++i) {
        const std::int64_t c = order ? order[i] : static_cast<std::int64_t>(i);
        double* dst = out + i * ncols;
        // c is never negative here because compose_rows checked it, so only input rows and copies
        // remain.
        if (c < n_in) {
            row_as_double<T>(src + c * row_stride, col_stride, ncols, dst);
        } else {
            const std::size_t k = static_cast<std::size_t>(c - n_in);
            const char* row = src + copies[k] * row_stride;
            // Copy k always takes noise row k, whatever output position it lands in.
            const double* nz = noise + k * ncols;
            for (std::size_t j = 0; j < ncols; ++j)
                dst[j] = static_cast<double>(element<T>(row, j, col_stride)) + nz[j];
        }
    }
}

// Explicit instantiations for each element type the header's template may be called with; bool
// reads any nonzero byte as 1.0.
#define TAVLO_ASSEMBLE(T)                                                                       \
    template void assemble_noisy<T>(const char*, std::ptrdiff_t, std::ptrdiff_t, std::size_t,   \
                                    std::size_t, const std::int64_t*, const double*,            \
                                    const std::int64_t*, std::size_t, double*);
TAVLO_ASSEMBLE(double)
TAVLO_ASSEMBLE(float)
TAVLO_ASSEMBLE(std::int64_t)
TAVLO_ASSEMBLE(std::int32_t)
TAVLO_ASSEMBLE(std::int16_t)
TAVLO_ASSEMBLE(std::int8_t)
TAVLO_ASSEMBLE(std::uint64_t)
TAVLO_ASSEMBLE(std::uint32_t)
TAVLO_ASSEMBLE(std::uint16_t)
TAVLO_ASSEMBLE(std::uint8_t)
TAVLO_ASSEMBLE(bool)
#undef TAVLO_ASSEMBLE

}  // namespace kernels
