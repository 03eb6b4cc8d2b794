// One pass of elementwise steps over a float64 buffer, each step run by an
// inner loop of numpy's own (so results are numpy's bit for bit):
//   z = x, negated when asked; z = maximum(z, bound) when clipping;
//   z = f(z), or f(base, z) for a binary f; negated when asked; out = z.
// The work goes in L2-sized chunks straight into `out` (no temporary the
// size of the input), optionally split over threads.
#pragma once

#include <cfenv>
#include <cstddef>
#include <vector>

namespace kernels {

// numpy's inner-loop signature: (args, dimensions, steps, data).
using InnerLoop = void (*)(char**, const std::ptrdiff_t*, const std::ptrdiff_t*, void*);

struct Loop {
    InnerLoop fn = nullptr;
    void* data = nullptr;
};

// numpy's floating-point error bits (NPY_FPE_*).
enum : int { FpeDivide = 1, FpeOverflow = 2, FpeUnderflow = 4, FpeInvalid = 8 };

struct Chain {
    bool negate_first = false;
    Loop clip;  // the float64 loop of numpy.maximum; fn null: no clip
    double bound = 0.0;
    Loop f;  // the function's float64 loop
    bool f_has_base = false;  // f(base, z) instead of f(z)
    double base = 0.0;
    bool negate_last = false;
};

// The floating-point errors each numpy step raised, as numpy would see them
// after its own call of that step over the whole array.
struct ChainErrors {
    int clip = 0;
    int f = 0;
};

// Runs `chain` over the n elements of `in` into `out` (both contiguous,
// 8-byte aligned, `out` not overlapping `in`), on up to `n_threads` threads.
// Every element's result is independent of the chunking and thread count.
ChainErrors run_chain(const double* in, double* out, std::size_t n, const Chain& chain,
                      int n_threads);

// The errors one step raises on its own over `n` elements (run in the
// calling thread, in place on `z`): the clip step with `clip` true, else f.
int step_errors(const Chain& chain, bool clip, double* z, std::size_t n);

// A few inputs on which one step (as in step_errors) raises exactly
// `errors`, so that numpy's own call of that step on them reports what a
// native run raised; empty when no such input is known.
std::vector<double> error_probe(const Chain& chain, bool clip, int errors);

// out[i * out_step] = f(in[i * in_step]) for i < n (steps in elements) by
// the unary loop `f`; returns the floating-point errors the loop raised.
// The calling thread's flags are left cleared of them: callers keep a
// SavedErrors around their work.
int apply_unary(const Loop& f, const double* in, std::ptrdiff_t in_step, double* out,
                std::ptrdiff_t out_step, std::size_t n);

// The floating-point exceptions numpy reports.
constexpr int kFeAll = FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW | FE_INVALID;

// Keeps the calling thread's floating-point error flags as they were.
class SavedErrors {
public:
    SavedErrors() { std::fegetexceptflag(&flags_, FE_ALL_EXCEPT); }
    ~SavedErrors() { std::fesetexceptflag(&flags_, FE_ALL_EXCEPT); }
    SavedErrors(const SavedErrors&) = delete;
    SavedErrors& operator=(const SavedErrors&) = delete;

private:
    std::fexcept_t flags_;
};

}  // namespace kernels
