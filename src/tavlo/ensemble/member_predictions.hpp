// The voting regressor's numeric steps done natively where they give
// numpy's own results: stacking the members' predictions and their weighted
// mean and spread.  Each returns a null handle when its input is not of the
// kind it handles, and the caller then runs the numpy formulation.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "kernels/member_stack.hpp"

namespace py = pybind11;

namespace tavlo::voting {

// The members' answers as the kernels read them: every one a float64
// ndarray of the first one's shape, with one or two dimensions.
struct Answers {
    std::vector<py::object> arrays;  // kept alive while the kernels read them
    std::vector<kernels::MemberPrediction> members;
    py::ssize_t ndim, rows, outputs;
};

// The answers when they are of that kind, otherwise nothing.
std::optional<Answers> native_answers(const std::vector<py::object>& predictions);

// numpy's stack of the answers along axis 1 (one dimension each), or the
// (1, 0, 2) transpose of their stack along axis 0 (two dimensions each).
py::object stack_answers(const Answers& answers);

// numpy's average of `predictions` over axis 1 with `weights` (None: the
// plain mean), and with `return_std` also the square root of the weighted
// (numpy's var without weights) population variance about it, both bit for
// bit; for a float64 array of two or three dimensions and
// weights that numpy's average takes as float64, when numpy's arithmetic
// raises no floating-point condition.  The array is C-contiguous or the
// transpose of a stack along axis 0 (what stack_answers makes).
py::object weighted_statistics(py::handle np, py::handle predictions, py::handle weights,
                               bool return_std);

// weighted_statistics of stack_answers(answers), computed without making
// the stack.
py::object answer_statistics(py::handle np, const Answers& answers, py::handle weights,
                             bool return_std);

}  // namespace tavlo::voting
