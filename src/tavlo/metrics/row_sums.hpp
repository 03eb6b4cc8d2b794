// The per-output sums over rows that the metrics need after the transform.
//
// The numpy formulation makes a dozen whole-array passes and temporaries of
// the input's size; here the kernel in kernels/metric_sums computes them in
// one pass (two for the sums of squares, which need the mean first) straight
// from the transformed arrays, skipping rows that "drop" removes, in numpy's
// summation order.  Only the few per-output values are then combined by
// numpy, as the formulation does, so that numpy itself warns about them.
// Whenever the kernel's arithmetic raised a floating-point exception, that
// step is redone by numpy on the same values, so every warning or error the
// caller's numpy settings ask for is numpy's own.  Arrays the kernel does not
// read (not plain float64) go through numpy throughout.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "kernels/metric_sums.hpp"
#include "tavlo/metrics/metric_inputs.hpp"

namespace py = pybind11;

namespace tavlo::metrics {

// Learns how this numpy groups the terms of a long sum (once, when the
// metrics module loads), so that the kernel adds them the same way.
void learn_numpy_summation(py::handle np);

// The rows "drop" keeps, counted per chunk into p (over threads, without
// the GIL on large arrays).
std::size_t count_kept_rows(const kernels::Rows& r, Prepared& p);

// The kernel's view of the prepared rows (and weights), when every array
// allows one.
std::optional<kernels::Rows> rows_view(const Prepared& p);

// One value per output: the weighted mean over the rows of the element-wise
// measure m (eps: the floor of the percentage measure's denominator).
py::object mean_measure(py::handle np, Prepared& p, kernels::Measure m, double eps);

// Per output: the (weighted) residual sum of squares and total sum of
// squares of the targets about their (weighted) mean.
struct SumsOfSquares {
    py::object ss_res, ss_tot;
};
SumsOfSquares sums_of_squares(py::handle np, Prepared& p);

// The R^2 scores and the fractions of variance unexplained: with fewer than
// two rows the warning and NaN, otherwise the per-output `scores` of the
// sums of squares, aggregated by the calling module's _aggregate_multioutput.
using Scores = py::object (*)(py::handle np, const SumsOfSquares& s, py::handle n_outputs);
py::object sums_of_squares_score(rt::Call& c, Prepared& p, Scores scores);

}  // namespace tavlo::metrics
