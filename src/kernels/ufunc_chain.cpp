#include "kernels/ufunc_chain.hpp"

#include <algorithm>
#include <cfenv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernels/parallel.hpp"

namespace kernels {

namespace {

// Elements per step: a chunk stays in the L2 cache between the steps, and
// numpy's loop is entered seldom enough that its set-up costs nothing.
constexpr std::size_t kChunk = 16384;
constexpr int kFeAll = FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW | FE_INVALID;

void clear_errors() { std::feclearexcept(kFeAll); }

// Keeps the calling thread's error flags as they were before the pass.
class SavedErrors {
public:
    SavedErrors() { std::fegetexceptflag(&flags_, kFeAll); }
    ~SavedErrors() { std::fesetexceptflag(&flags_, kFeAll); }
    SavedErrors(const SavedErrors&) = delete;
    SavedErrors& operator=(const SavedErrors&) = delete;

private:
    std::fexcept_t flags_;
};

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

}  // namespace kernels
