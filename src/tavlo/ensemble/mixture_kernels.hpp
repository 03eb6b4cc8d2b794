// The numeric steps of the mixture of experts around the experts' own calls:
// native kernels over float64 buffers where the inputs allow, numpy's own
// formulation otherwise.  Both give the same arrays.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "kernels/confident_rows.hpp"

namespace py = pybind11;

namespace tavlo::moe {

using Strategy = kernels::Aggregation;

// The strategy over float64 expert stacks of equal shape (and float64
// weights of one per expert for the mixture); nullopt when the inputs are
// anything else, for numpy to handle.
std::optional<py::object> aggregate_native(Strategy strategy, py::handle means, py::handle stds,
                                           py::handle weights, py::handle epsilon);

// The mixture's weights: n equal float64 weights of 1/n, or the given ones
// divided by their sum.
py::object uniform_weights(py::handle np, py::ssize_t n);
py::object normalized_weights(py::handle np, py::handle weights);

// 1 / (distances + epsilon), each column divided by its sum.
py::object inverse_distance_columns(py::handle np, py::handle distances, py::handle epsilon);

// The experts' answers when each is a plain float64 array (exact ndarray,
// C-contiguous, aligned) and all share one shape, (n,) or (n, outputs),
// with n > 0; nullopt otherwise.
struct Answers {
    std::vector<py::array_t<double>> means, stds;
    std::vector<py::ssize_t> shape;
};
std::optional<Answers> plain_answers(py::list means, py::list stds);

// Confidence routing's choice and combination in one pass over the rows, on
// the threads scikit-learn's OpenMP code would use: what `how` gives for the
// stacks select_confident makes, without making them; nullopt where the
// one pass does not apply (too many experts kept, or one value a row).
std::optional<py::object> combine_confident(py::handle np, const Answers& answers, py::handle n_active,
                                            Strategy how, double epsilon);

// The n_active experts of smallest standard deviation (averaged over the
// outputs) for each row, most confident first: their stacked means and
// standard deviations, (k, rows) or (k, rows, outputs).
std::pair<py::object, py::object> select_confident(py::handle np, py::list means, py::list stds,
                                                   py::handle n_active);

// One row's answers stacked: (k, 1), or (k, 1, outputs) for several outputs.
std::pair<py::object, py::object> stack_point_answers(py::handle np, py::list answers, bool multi_output);

// The expert numbers in row i of argsort's (rows, k) int64 result, read
// from its buffer; nullopt when it is not such an array.
std::optional<std::vector<std::int64_t>> expert_numbers(py::handle active, py::handle i);

// Inverse-distance weights of row i's active experts, normalised.
py::object point_weights(py::handle np, py::handle distances, py::handle active, py::handle i,
                         py::handle epsilon);

}  // namespace tavlo::moe
