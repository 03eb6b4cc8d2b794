// Docstrings of tavlo.metrics._log_metrics (numpydoc, as scikit-learn writes
// them), and the entries that every metric of the subpackage shares: each
// metric's text marks where its parameters and result go with the line
// "{parameters and returns}" (see metric()).
#pragma once

#include <string>

#include "tavlo/docstrings.hpp"

namespace tavlo::docs::log_metrics {

// ---- the shared entries ----

constexpr const char* targets_and_weights = R"doc(y_true : array-like of shape (n_samples,) or (n_samples, n_outputs)
    Ground truth (correct) target values.

y_pred : array-like of shape (n_samples,) or (n_samples, n_outputs)
    Estimated target values, of the shape of ``y_true``.

sample_weight : array-like of shape (n_samples,), default=None
    Sample weights, one non-negative weight per row. None weighs every row
    alike.

multioutput : {'raw_values', 'uniform_average'} or array-like of shape (n_outputs,), default='uniform_average'
    How the values of several outputs are combined: ``'raw_values'``
    returns one value per output, ``'uniform_average'`` their mean, and an
    array-like of output weights their weighted average.)doc";

// metric() joins this entry in only when with_eps is true. It describes the max(|log(y_true)|,
// eps) divisor of the percentage texts below. A target whose logarithm is exactly 0 (0 under
// log1p, 1 under log10) has its difference divided by eps.
constexpr const char* eps = R"doc(eps : float, default=np.finfo(float).eps
    The smallest denominator: where the absolute logarithm of the target
    is below ``eps``, the difference is divided by ``eps`` instead.)doc";

// metric() adds this entry only when with_nan_policy is true. The rules it states match drop_rows
// in metric_inputs.cpp: one non-finite logarithm in any output of either array removes the whole
// row, and an empty remainder raises. Infinite inputs are refused earlier, because check_array
// only allows NaN.
constexpr const char* nan_policy = R"doc(nan_policy : {'raise', 'drop'}, default='raise'
    What to do with values whose logarithm is not finite. ``'raise'``
    refuses NaN, values outside the logarithm's domain and values at its
    edge with a ``ValueError``. ``'drop'`` removes every row that holds
    such a value in ``y_true`` or ``y_pred``, in any output, together with
    its weight, and raises ``ValueError`` if no row is left. Infinite
    values are refused under both.)doc";

// What the metrics return, by kind.
constexpr const char* error_returns = R"doc(float or ndarray of floats
    The error, 0.0 at best: one value per output for ``'raw_values'``,
    else a float.)doc";

// The NaN for fewer than two rows comes from too_few_rows in metric_inputs.cpp, which also issues
// the UndefinedMetricWarning. The NaN is returned for every multioutput choice.
constexpr const char* r2_returns = R"doc(float or ndarray of floats
    The score, 1.0 at best and without lower bound: one value per output
    for ``'raw_values'``, else a float (NaN for fewer than two rows).)doc";

// A metric's docstring: `text` with its "{parameters and returns}" line
// filled by the shared parameter entries, eps and nan_policy where the
// metric takes them, and `returns`.
inline std::string metric(const char* text, const char* returns, bool with_eps, bool with_nan_policy) {
    // No entry ends with a newline, so each join adds "\n\n" to leave a blank line between
    // parameter entries, as numpydoc lays them out.
    std::string sections = std::string("Parameters\n----------\n") + targets_and_weights;
    // The order is fixed: eps always comes before nan_policy. For example, with_eps false and
    // with_nan_policy true puts nan_policy right after multioutput.
    if (with_eps) sections += std::string("\n\n") + eps;
    if (with_nan_policy) sections += std::string("\n\n") + nan_policy;
    // Returns always comes last. Its body is whichever of error_returns or r2_returns the caller
    // passes.
    sections += std::string("\n\nReturns\n-------\n") + returns;
    // In each metric text the marker is a line of its own, placed between the description and See
    // Also, so the built sections land there.
    return filled(text, {{"{parameters and returns}", sections}});
}

// ---- the metrics in log1p space ----

constexpr const char* mean_absolute_log_error = R"doc(
Mean absolute error of the log1p-transformed values.

For each output, the mean over the rows (weighted by ``sample_weight``)
of ``|log1p(y_true) - log1p(y_pred)|``, where ``log1p(x)`` is the natural
logarithm of ``1 + x``. Targets and predictions must be greater than -1.

{parameters and returns}

See Also
--------
mean_absolute_log10_error : Its twin on base-10 logarithms.
mean_squared_log_error : Squares the differences instead.

Examples
--------
>>> from tavlo.metrics import mean_absolute_log_error
>>> round(mean_absolute_log_error([0, 1, 3], [0, 3, 1]), 4)
0.4621
)doc";

// How the example's value comes about: log1p maps [0, 1, 3] to [0, ln2, ln4] and [0, 3, 1] to [0,
// ln4, ln2]. The squared differences are 0, (ln2)^2 and (ln2)^2, about 0.4805 each, and their mean
// is 0.3203.
constexpr const char* mean_squared_log_error = R"doc(
Mean squared error of the log1p-transformed values.

For each output, the weighted mean over the rows of
``(log1p(y_true) - log1p(y_pred)) ** 2``. Targets and predictions must
be greater than -1. Unlike scikit-learn's ``mean_squared_log_error``,
this one can drop rows that have no finite logarithm (``nan_policy``).

{parameters and returns}

See Also
--------
root_mean_squared_log_error : The square root of this error.
mean_squared_log10_error : Its twin on base-10 logarithms.
sklearn.metrics.mean_squared_log_error : Scikit-learn's form.

Examples
--------
>>> from tavlo.metrics import mean_squared_log_error
>>> round(mean_squared_log_error([0, 1, 3], [0, 3, 1]), 4)
0.3203
)doc";

// The example is the square root of mean_squared_log_error's 0.3203, about 0.56596. Rounded to
// four places it prints as 0.566.
constexpr const char* root_mean_squared_log_error = R"doc(
Root mean squared error of the log1p-transformed values.

The square root of ``mean_squared_log_error``, taken for every output.
With several outputs, ``'uniform_average'`` and output weights average
these roots: the result is not the root of the averaged squared errors.
Targets and predictions must be greater than -1.

{parameters and returns}

See Also
--------
mean_squared_log_error : This error before the square root.
root_mean_squared_log10_error : Its twin on base-10 logarithms.

Examples
--------
>>> from tavlo.metrics import root_mean_squared_log_error
>>> round(root_mean_squared_log_error([0, 1, 3], [0, 3, 1]), 4)
0.566
)doc";

// In the example the target 0 is predicted exactly, giving 0/eps = 0. Target 1 gives ln2/ln2 = 1,
// and target 3 gives ln2/ln4 = 0.5. Their mean is 0.5.
constexpr const char* mean_absolute_percentage_log_error = R"doc(
Mean absolute percentage error of the log1p-transformed values.

For each output, the weighted mean over the rows of
``|log1p(y_true) - log1p(y_pred)| / max(|log1p(y_true)|, eps)``: a
fraction, not multiplied by 100. A target of 0 has the logarithm 0, so
its difference is divided by ``eps``. Targets and predictions must be
greater than -1.

{parameters and returns}

See Also
--------
mean_absolute_percentage_log10_error : Its twin on base-10 logarithms.
sklearn.metrics.mean_absolute_percentage_error : The error of the values
    themselves.

Examples
--------
>>> from tavlo.metrics import mean_absolute_percentage_log_error
>>> round(mean_absolute_percentage_log_error([0, 1, 3], [0, 3, 1]), 4)
0.5
)doc";

// Example in units of ln2, which cancel in the ratio: the target logs are 0, 1, 3 and the
// predicted logs 0, 1, 2, so ss_res = 1. The mean is 4/3, so ss_tot = 16/9 + 1/9 + 25/9 = 14/3.
// The score is 1 - 3/14 = 11/14, about 0.7857.
constexpr const char* log_r2_score = R"doc(
R^2 (coefficient of determination) of the log1p-transformed values.

Scores each output by ``1 - ss_res / ss_tot`` on ``log1p(y_true)`` and
``log1p(y_pred)``: the residual sum of squares over the total sum of
squares of the targets about their mean, both weighted by
``sample_weight``. An output whose targets' logarithms do not vary scores
1.0 when predicted exactly and 0.0 otherwise. With fewer than two rows
(left after dropping), R^2 is not defined: an ``UndefinedMetricWarning``
is issued and NaN returned, whatever ``multioutput`` says. Targets and
predictions must be greater than -1.

{parameters and returns}

See Also
--------
log10_r2_score : Its twin on base-10 logarithms.
log_fraction_of_variance_unexplained : One minus this score.

Examples
--------
>>> from tavlo.metrics import log_r2_score
>>> round(log_r2_score([0, 1, 7], [0, 1, 3]), 4)
0.7857
)doc";

// ---- the metrics in log10 space ----

constexpr const char* mean_absolute_log10_error = R"doc(
Mean absolute error of the base-10 logarithms.

``mean_absolute_log_error`` with ``log10`` in place of ``log1p``: per
output, the weighted mean of ``|log10(y_true) - log10(y_pred)|``.
Targets and predictions must be strictly positive.

{parameters and returns}

See Also
--------
mean_absolute_log_error : Its twin on log1p-transformed values.
mean_squared_log10_error : Squares the differences instead.

Examples
--------
>>> from tavlo.metrics import mean_absolute_log10_error
>>> mean_absolute_log10_error([10, 100], [100, 100])
0.5
)doc";

// In the second example the NaN target fails the finite test, so its row is dropped together with
// the prediction 5. That leaves the first example's two rows and its 0.5.
constexpr const char* mean_squared_log10_error = R"doc(
Mean squared error of the base-10 logarithms.

``mean_squared_log_error`` with ``log10`` in place of ``log1p``. For
targets of 10 and 100 predicted as 100, the squared differences are 1
and 0. Targets and predictions must be strictly positive.

{parameters and returns}

See Also
--------
root_mean_squared_log10_error : The square root of this error.
mean_squared_log_error : Its twin on log1p-transformed values.

Examples
--------
>>> import numpy as np
>>> from tavlo.metrics import mean_squared_log10_error
>>> mean_squared_log10_error([10, 100], [100, 100])
0.5
>>> mean_squared_log10_error([10, np.nan, 100], [100, 5, 100], nan_policy="drop")
0.5
)doc";

// In the example every row has log differences of 1 and 2, so the per-output roots are 1 and 2 and
// their mean is 1.5. The root of the averaged squares would be sqrt(2.5) instead.
constexpr const char* root_mean_squared_log10_error = R"doc(
Root mean squared error of the base-10 logarithms.

Per output, the square root of ``mean_squared_log10_error``. Several
outputs are combined after the roots are taken, so ``'uniform_average'``
gives the mean of the roots. Targets and predictions must be strictly
positive.

{parameters and returns}

See Also
--------
root_mean_squared_log_error : Its twin on log1p-transformed values.

Examples
--------
>>> from tavlo.metrics import root_mean_squared_log10_error
>>> y_true = [[1, 1], [1, 1]]
>>> y_pred = [[10, 100], [10, 100]]
>>> root_mean_squared_log10_error(y_true, y_pred, multioutput="raw_values")
array([1., 2.])
>>> root_mean_squared_log10_error(y_true, y_pred)
1.5
)doc";

// In the example log10(100) = 2 and log10(10) = 1, so the difference of 1 divided by |2| gives
// 0.5.
constexpr const char* mean_absolute_percentage_log10_error = R"doc(
Mean absolute percentage error of the base-10 logarithms.

``mean_absolute_percentage_log_error`` with ``log10`` in place of
``log1p``: each absolute difference of the logarithms is divided by the
target's absolute logarithm, at least ``eps``. A target of 1 has the
logarithm 0. Targets and predictions must be strictly positive.

{parameters and returns}

See Also
--------
mean_absolute_log10_error : The error without the division.

Examples
--------
>>> from tavlo.metrics import mean_absolute_percentage_log10_error
>>> mean_absolute_percentage_log10_error([100], [10])
0.5
)doc";

// In the example the target logs 0, 1, 2 have mean 1 and ss_tot = 2. The predictions differ only
// in the last row, by 1, so ss_res = 1 and the score is 1 - 1/2 = 0.5.
constexpr const char* log10_r2_score = R"doc(
R^2 (coefficient of determination) of the base-10 logarithms.

``log_r2_score`` with ``log10`` in place of ``log1p``, with the same
rules: 1.0 or 0.0 for an output whose targets' logarithms do not vary,
and NaN with an ``UndefinedMetricWarning`` for fewer than two rows.
Targets and predictions must be strictly positive.

{parameters and returns}

See Also
--------
log10_fraction_of_variance_unexplained : One minus this score.

Examples
--------
>>> from tavlo.metrics import log10_r2_score
>>> log10_r2_score([1, 10, 100], [1, 10, 1000])
0.5
)doc";

}  // namespace tavlo::docs::log_metrics
