#include "kernels/ufunc_chain.hpp"

#include <algorithm>
#include <cfenv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "kernels/parallel.hpp"

namespace kernels {

namespace {

// Elements per step: a chunk stays in the L2 cache between the steps, and
// numpy's loop is entered seldom enough that its set-up costs nothing.
constexpr std::size_t kChunk = 16384;

void clear_errors() { std::feclearexcept(kFeAll); }

int read_errors() {
    const int e = std::fetestexcept(kFeAll);
    return ((e & FE_DIVBYZERO) ? FpeDivide : 0) | ((e & FE_OVERFLOW) ? FpeOverflow : 0) |
           ((e & FE_UNDERFLOW) ? FpeUnderflow : 0) | ((e & FE_INVALID) ? FpeInvalid : 0);
}

// numpy.negative of a float64: the sign bit flipped (NaN payloads kept).
void negate(const double* in, double* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, in + i, sizeof bits);
        bits ^= UINT64_C(0x8000000000000000);
        std::memcpy(out + i, &bits, sizeof bits);
    }
}

// out = maximum(z, bound), the scalar broadcast with stride 0 as numpy does.
void run_clip(const Chain& c, const double* z, double* out, std::size_t n) {
    double bound = c.bound;
    char* args[3] = {reinterpret_cast<char*>(const_cast<double*>(z)),
                     reinterpret_cast<char*>(&bound), reinterpret_cast<char*>(out)};
    const std::ptrdiff_t dims[1] = {static_cast<std::ptrdiff_t>(n)};
    const std::ptrdiff_t steps[3] = {sizeof(double), 0, sizeof(double)};
    c.clip.fn(args, dims, steps, c.clip.data);
}

// out = f(z) or f(base, z).
void run_f(const Chain& c, const double* z, double* out, std::size_t n) {
    const std::ptrdiff_t dims[1] = {static_cast<std::ptrdiff_t>(n)};
    char* zp = reinterpret_cast<char*>(const_cast<double*>(z));
    if (c.f_has_base) {
        double base = c.base;
        char* args[3] = {reinterpret_cast<char*>(&base), zp, reinterpret_cast<char*>(out)};
        const std::ptrdiff_t steps[3] = {0, sizeof(double), sizeof(double)};
        c.f.fn(args, dims, steps, c.f.data);
    } else {
        char* args[2] = {zp, reinterpret_cast<char*>(out)};
        const std::ptrdiff_t steps[2] = {sizeof(double), sizeof(double)};
        c.f.fn(args, dims, steps, c.f.data);
    }
}

// One thread's share.  The error flags are read after each step, since a
// later step (numpy's maximum clears them) may reset them.
ChainErrors run_range(const double* in, double* out, std::size_t n, const Chain& c) {
    ChainErrors errors;
    for (std::size_t start = 0; start < n; start += kChunk) {
        const std::size_t m = std::min(kChunk, n - start);
        const double* z = in + start;
        double* o = out + start;
        if (c.negate_first) {
            negate(z, o, m);
            z = o;
        }
        if (c.clip.fn) {
            clear_errors();
            run_clip(c, z, o, m);
            errors.clip |= read_errors();
            z = o;
        }
        clear_errors();
        run_f(c, z, o, m);
        errors.f |= read_errors();
        if (c.negate_last) negate(o, o, m);
    }
    return errors;
}

double bits_to_double(std::uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Single inputs that make numpy's float64 loops raise their errors: the
// edges of the logarithms' domains, overflow and underflow of the
// exponentials, subnormals and a signalling NaN.
std::vector<double> candidate_probes() {
    const double inf = std::numeric_limits<double>::infinity();
    return {0.0,    -1.0,  -2.0,   -inf,    inf,     1000.0, -1000.0, 5e-324, -5e-324,
            1e-300, -1e-300, 1e300, -1e300, bits_to_double(UINT64_C(0x7ff0000000000001)),
            bits_to_double(UINT64_C(0xfff0000000000001))};
}

}  // namespace

ChainErrors run_chain(const double* in, double* out, std::size_t n, const Chain& chain,
                      int n_threads) {
    SavedErrors saved;
    std::vector<ChainErrors> errors(shares(n, kChunk, n_threads));
    for_each_share(n, kChunk, n_threads, [&](std::size_t k, std::size_t a, std::size_t b) {
        errors[k] = run_range(in + a, out + a, b - a, chain);
    });
    ChainErrors all;
    for (const ChainErrors& e : errors) {
        all.clip |= e.clip;
        all.f |= e.f;
    }
    return all;
}

int step_errors(const Chain& chain, bool clip, double* z, std::size_t n) {
    SavedErrors saved;
    clear_errors();
    if (clip) run_clip(chain, z, z, n);
    else run_f(chain, z, z, n);
    return read_errors();
}


std::vector<double> error_probe(const Chain& chain, bool clip, int errors) {
    std::vector<double> picked;
    int covered = 0;
    for (double p : candidate_probes()) {
        double z = p;
        const int e = step_errors(chain, clip, &z, 1);
        if (e && (e & ~errors) == 0 && (e & ~covered)) {
            picked.push_back(p);
            covered |= e;
        }
    }
    if (covered != errors) return {};
    std::vector<double> z = picked;
    if (step_errors(chain, clip, z.data(), z.size()) != errors) return {};
    return picked;
}

int apply_unary(const Loop& f, const double* in, std::ptrdiff_t in_step, double* out,
                std::ptrdiff_t out_step, std::size_t n) {
    char* args[2] = {reinterpret_cast<char*>(const_cast<double*>(in)), reinterpret_cast<char*>(out)};
    const std::ptrdiff_t dims[1] = {static_cast<std::ptrdiff_t>(n)};
    const std::ptrdiff_t steps[2] = {in_step * static_cast<std::ptrdiff_t>(sizeof(double)),
                                     out_step * static_cast<std::ptrdiff_t>(sizeof(double))};
    clear_errors();
    f.fn(args, dims, steps, f.data);
    return read_errors();
}

}  // namespace kernels
