// Reductions over expert stacks (experts on the first axis, the remaining
// axes flattened to `m` columns, C-contiguous) that give numpy's float64
// results bit for bit.  numpy sums a stack along axis 0 row after row when
// m > 1, and pairwise (its 8-accumulator blocks) when m == 1, each sum added
// to 0.0; the kernels follow the same rule, so sums, means and the
// strategies built on them round exactly as numpy's do.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kernels {

// The three ways of combining k experts' means and standard deviations
// ((k, m) each) into one mean and one standard deviation per column:
//   simple:            mean(means), sqrt(mean(stds^2))
//   inverse variance:  precision-weighted mean, sqrt(1 / sum(precision)),
//                      precision = 1 / (std^2 + epsilon)
//   mixture:           weighted mean (weights w, k of them, normalised),
//                      variance about it: sum(w (std^2 + (mean_i - mean)^2)),
//                      floored at epsilon (NaN stays NaN), then its root.
void simple_aggregation(const double* means, const double* stds, std::size_t k, std::size_t m,
                        double* out_mean, double* out_std);
void inverse_variance_aggregation(const double* means, const double* stds, std::size_t k,
                                  std::size_t m, double epsilon, double* out_mean, double* out_std);
void mixture_aggregation(const double* means, const double* stds, const double* w, std::size_t k,
                         std::size_t m, double epsilon, double* out_mean, double* out_std);

// Confidence routing: for each of n rows, the k of E experts with the
// smallest keys[e][row] (E pointers to n values), in ascending order, ties
// as numpy's argsort would break them only where there are none: their rows
// of means and stds (E pointers to (n, o) each) go to out_means and out_stds
// ((k, n, o) each).  A row whose order is the sort algorithm's own choice
// (equal keys among the first k + 1) or involves NaN or +inf is flagged
// (flag[row] = 1) and left unwritten, for the caller to order as numpy does
// and place with place_experts.  Returns the flagged count.
std::size_t select_confident(const double* const* keys, const double* const* means,
                             const double* const* stds, std::size_t E, std::size_t n, std::size_t o,
                             std::size_t k, double* out_means, double* out_stds, std::uint8_t* flag);

// Row `row` of the outputs of select_confident from the given k experts.
void place_experts(const double* const* means, const double* const* stds, std::size_t n, std::size_t o,
                   std::size_t row, const std::int64_t* experts, std::size_t k, double* out_means,
                   double* out_stds);

// out = 1 / (d + epsilon), each of the c columns of the (n, c) table then
// divided by its sum (numpy's order for axis 0).
void inverse_distance_columns(const double* d, std::size_t n, std::size_t c, double epsilon, double* out);

}  // namespace kernels
