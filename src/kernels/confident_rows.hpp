// Confidence routing in one pass over the rows: each row's most confident
// experts (smallest keys: their standard deviations, or those averaged over
// the outputs) are chosen and their answers combined at once, without
// stacking the chosen answers first.  Rows are independent, so any split of
// the rows over threads gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kernels {

enum class Aggregation { Simple, InverseVariance, Mixture };

// E experts' answers for n rows and o outputs: E pointers each to the means
// and standard deviations ((n, o), C-contiguous) and to the keys (n values;
// for o == 1 the standard deviations themselves).
struct ExpertAnswers {
    const double* const* means;
    const double* const* stds;
    const double* const* keys;
    std::size_t experts, rows, outputs;
};

// The most experts + 1 the one-pass choice keeps per row.
constexpr std::size_t kMaxSlots = 8;

// Rows [begin, end): the k experts of smallest key (k <= E and
// min(k + 1, E) <= kMaxSlots), most confident first, combined into
// out_mean and out_std ((n, o)) as numpy combines a (k, n, o) stack of
// them with n * o > 1, where every sum over the experts runs in their order:
//   simple:            mean(means), sqrt(mean(stds^2))
//   inverse variance:  precision-weighted mean, sqrt(1 / sum(precision)),
//                      precision = 1 / (std^2 + epsilon)
//   mixture:           means weighted 1/k each; the variance about that mean,
//                      floored at epsilon (NaN stays NaN); its root.
// A row whose choice rests on argsort's own order (equal keys among the
// first min(k + 1, E)) or on NaN or +inf keys is flagged (flag[row] = 1,
// else 0); the caller writes it again, ordered as numpy does and combined
// with combine_row.  Returns the number of rows flagged.
std::size_t combine_confident(const ExpertAnswers& a, std::size_t k, Aggregation how, double epsilon,
                              std::size_t begin, std::size_t end, double* out_mean, double* out_std,
                              std::uint8_t* flag);

// Row `row` combined from the k experts given, in that order.
void combine_row(const ExpertAnswers& a, std::size_t row, const std::int64_t* experts, std::size_t k,
                 Aggregation how, double epsilon, double* out_mean, double* out_std);

}  // namespace kernels
