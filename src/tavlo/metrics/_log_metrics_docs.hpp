// Docstrings of tavlo.metrics._log_metrics (numpydoc, as scikit-learn writes
// them), and the parameter entries that every metric of the subpackage
// shares.
#pragma once

#include <string>

#include "tavlo/docstrings.hpp"

namespace tavlo::docs::log_metrics {

// ---- the shared parameter entries ----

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

constexpr const char* eps = R"doc(eps : float, default=np.finfo(float).eps
    The smallest denominator: where the absolute logarithm of the target
    is below ``eps``, the difference is divided by ``eps`` instead.)doc";

constexpr const char* nan_policy = R"doc(nan_policy : {'raise', 'drop'}, default='raise'
    What to do with values whose logarithm is not finite. ``'raise'``
    refuses NaN, values outside the logarithm's domain and values at its
    edge with a ``ValueError``. ``'drop'`` removes every row that holds
    such a value in ``y_true`` or ``y_pred``, in any output, together with
    its weight, and raises ``ValueError`` if no row is left. Infinite
    values are refused under both.)doc";

// A metric's docstring: `text` with its "{parameters}" line filled by the
// shared entries, then eps and nan_policy where the metric takes them.
inline std::string metric(const char* text, bool with_eps, bool with_nan_policy) {
    std::string parameters = targets_and_weights;
    if (with_eps) parameters += std::string("\n\n") + eps;
    if (with_nan_policy) parameters += std::string("\n\n") + nan_policy;
    return filled(text, {{"{parameters}", parameters}});
}

// ---- the metrics in log1p space ----

constexpr const char* mean_absolute_log_error = R"doc(
Mean absolute error of the log1p-transformed values.

Takes the natural logarithm of one plus every target and prediction
(``np.log1p``) and averages the absolute differences over the rows,
weighted by ``sample_weight``, one mean per output. Targets and
predictions must be greater than -1.

Parameters
----------
{parameters}

Returns
-------
float or ndarray of floats
    The error, 0.0 at best: one value per output for ``'raw_values'``,
    else a float.

See Also
--------
mean_absolute_log10_error : The same error of base-10 logarithms.
mean_squared_log_error : The mean of the squared differences.

Examples
--------
>>> from tavlo.metrics import mean_absolute_log_error
>>> round(mean_absolute_log_error([0, 1, 3], [0, 3, 1]), 4)
0.4621
)doc";

constexpr const char* mean_squared_log_error = R"doc(
Mean squared error of the log1p-transformed values.

Takes the natural logarithm of one plus every target and prediction
(``np.log1p``) and averages the squared differences over the rows,
weighted by ``sample_weight``, one mean per output. Targets and
predictions must be greater than -1. Unlike scikit-learn's
``mean_squared_log_error`` it can drop rows (``nan_policy``) and accepts
negative values above -1.

Parameters
----------
{parameters}

Returns
-------
float or ndarray of floats
    The error, 0.0 at best: one value per output for ``'raw_values'``,
    else a float.

See Also
--------
root_mean_squared_log_error : The square root of this error.
mean_squared_log10_error : The same error of base-10 logarithms.
sklearn.metrics.mean_squared_log_error : Scikit-learn's form.

Examples
--------
>>> from tavlo.metrics import mean_squared_log_error
>>> round(mean_squared_log_error([0, 1, 3], [0, 3, 1]), 4)
0.3203
)doc";

constexpr const char* root_mean_squared_log_error = R"doc(
Root mean squared error of the log1p-transformed values.

Takes the square root of ``mean_squared_log_error`` for every output.
With several outputs, ``'uniform_average'`` and output weights average
these roots: the result is not the root of the averaged squared errors.
Targets and predictions must be greater than -1.

Parameters
----------
{parameters}

Returns
-------
float or ndarray of floats
    The error, 0.0 at best: one value per output for ``'raw_values'``,
    else a float.

See Also
--------
mean_squared_log_error : The same error before the square root.
root_mean_squared_log10_error : The same error of base-10 logarithms.

Examples
--------
>>> from tavlo.metrics import root_mean_squared_log_error
>>> round(root_mean_squared_log_error([0, 1, 3], [0, 3, 1]), 4)
0.566
)doc";

constexpr const char* mean_absolute_percentage_log_error = R"doc(
Mean absolute percentage error of the log1p-transformed values.

Takes the natural logarithm of one plus every target and prediction
(``np.log1p``), divides each absolute difference by the absolute
logarithm of the target (at least ``eps``) and averages the quotients
over the rows, weighted by ``sample_weight``, one mean per output. The
result is a fraction, not multiplied by 100. A target of 0 has the
logarithm 0, so its difference is divided by ``eps``. Targets and
predictions must be greater than -1.

Parameters
----------
{parameters}

Returns
-------
float or ndarray of floats
    The error, 0.0 at best: one value per output for ``'raw_values'``,
    else a float.

See Also
--------
mean_absolute_percentage_log10_error : The same error of base-10
    logarithms.
sklearn.metrics.mean_absolute_percentage_error : The same error of the
    values themselves.

Examples
--------
>>> from tavlo.metrics import mean_absolute_percentage_log_error
>>> round(mean_absolute_percentage_log_error([0, 1, 3], [0, 3, 1]), 4)
0.5
)doc";

constexpr const char* log_r2_score = R"doc(
R^2 (coefficient of determination) of the log1p-transformed values.

Takes the natural logarithm of one plus every target and prediction
(``np.log1p``) and scores each output by 1 - ss_res / ss_tot, the
residual sum of squares over the total sum of squares of the targets
about their mean, both weighted by ``sample_weight``. An output whose
targets' logarithms do not vary scores 1.0 when predicted exactly and
0.0 otherwise. With fewer than two rows (left), the score is not
defined: an ``UndefinedMetricWarning`` is issued and NaN returned,
whatever ``multioutput`` says. Targets and predictions must be greater
than -1.

Parameters
----------
{parameters}

Returns
-------
float or ndarray of floats
    The score, 1.0 at best and without lower bound: one value per output
    for ``'raw_values'``, else a float.

See Also
--------
log10_r2_score : The same score of base-10 logarithms.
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

Takes the base-10 logarithm of every target and prediction and averages
the absolute differences over the rows, weighted by ``sample_weight``,
one mean per output. Targets and predictions must be strictly positive.

Parameters
----------
{parameters}

Returns
-------
float or ndarray of floats
    The error, 0.0 at best: one value per output for ``'raw_values'``,
    else a float.

See Also
--------
mean_absolute_log_error : The same error of log1p-transformed values.
mean_squared_log10_error : The mean of the squared differences.

Examples
--------
>>> from tavlo.metrics import mean_absolute_log10_error
>>> mean_absolute_log10_error([10, 100], [100, 100])
0.5
)doc";

constexpr const char* mean_squared_log10_error = R"doc(
Mean squared error of the base-10 logarithms.

Takes the base-10 logarithm of every target and prediction and averages
the squared differences over the rows, weighted by ``sample_weight``,
one mean per output. Targets and predictions must be strictly positive.

Parameters
----------
{parameters}

Returns
-------
float or ndarray of floats
    The error, 0.0 at best: one value per output for ``'raw_values'``,
    else a float.

See Also
--------
root_mean_squared_log10_error : The square root of this error.
mean_squared_log_error : The same error of log1p-transformed values.

Examples
--------
>>> import numpy as np
>>> from tavlo.metrics import mean_squared_log10_error
>>> mean_squared_log10_error([10, 100], [100, 100])
0.5
>>> mean_squared_log10_error([10, np.nan, 100], [100, 5, 100], nan_policy="drop")
0.5
)doc";

constexpr const char* root_mean_squared_log10_error = R"doc(
Root mean squared error of the base-10 logarithms.

Takes the square root of ``mean_squared_log10_error`` for every output.
With several outputs, ``'uniform_average'`` and output weights average
these roots: the result is not the root of the averaged squared errors.
Targets and predictions must be strictly positive.

Parameters
----------
{parameters}

Returns
-------
float or ndarray of floats
    The error, 0.0 at best: one value per output for ``'raw_values'``,
    else a float.

See Also
--------
mean_squared_log10_error : The same error before the square root.
root_mean_squared_log_error : The same error of log1p-transformed values.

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

constexpr const char* mean_absolute_percentage_log10_error = R"doc(
Mean absolute percentage error of the base-10 logarithms.

Takes the base-10 logarithm of every target and prediction, divides each
absolute difference by the absolute logarithm of the target (at least
``eps``) and averages the quotients over the rows, weighted by
``sample_weight``, one mean per output. The result is a fraction, not
multiplied by 100. A target of 1 has the logarithm 0, so its difference
is divided by ``eps``. Targets and predictions must be strictly positive.

Parameters
----------
{parameters}

Returns
-------
float or ndarray of floats
    The error, 0.0 at best: one value per output for ``'raw_values'``,
    else a float.

See Also
--------
mean_absolute_percentage_log_error : The same error of log1p-transformed
    values.
mean_absolute_log10_error : The error without the division.

Examples
--------
>>> from tavlo.metrics import mean_absolute_percentage_log10_error
>>> mean_absolute_percentage_log10_error([100], [10])
0.5
)doc";

constexpr const char* log10_r2_score = R"doc(
R^2 (coefficient of determination) of the base-10 logarithms.

Takes the base-10 logarithm of every target and prediction and scores
each output by 1 - ss_res / ss_tot, the residual sum of squares over the
total sum of squares of the targets about their mean, both weighted by
``sample_weight``. An output whose targets' logarithms do not vary scores
1.0 when predicted exactly and 0.0 otherwise. With fewer than two rows
(left), the score is not defined: an ``UndefinedMetricWarning`` is issued
and NaN returned, whatever ``multioutput`` says. Targets and predictions
must be strictly positive.

Parameters
----------
{parameters}

Returns
-------
float or ndarray of floats
    The score, 1.0 at best and without lower bound: one value per output
    for ``'raw_values'``, else a float.

See Also
--------
log_r2_score : The same score of log1p-transformed values.
log10_fraction_of_variance_unexplained : One minus this score.

Examples
--------
>>> from tavlo.metrics import log10_r2_score
>>> log10_r2_score([1, 10, 100], [1, 10, 1000])
0.5
)doc";

}  // namespace tavlo::docs::log_metrics
