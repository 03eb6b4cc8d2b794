// Docstrings of tavlo.metrics._fvu (numpydoc, as scikit-learn writes them);
// their parameters are the shared entries of _log_metrics_docs.hpp.
#pragma once

#include "tavlo/metrics/_log_metrics_docs.hpp"

namespace tavlo::docs::fvu {

// The shared Returns entry. The texts below keep a {parameters and returns} placeholder, and
// _fvu.cpp hands each text to docs::log_metrics::metric together with this entry.
constexpr const char* fvu_returns = R"doc(float or ndarray of floats
    The fraction, 0.0 at best: one value per output for ``'raw_values'``,
    else a float (NaN for fewer than two rows).)doc";

// Worked numbers for the second example: y_true [1, 2, 3] has mean 2, so ss_tot is 2. Predicting 2
// everywhere leaves ss_res 1 + 0 + 1 = 2, and 2 / 2 gives 1.0.
constexpr const char* fraction_of_variance_unexplained = R"doc(
Fraction of variance unexplained: residual over total sum of squares.

Scores each output by ``ss_res / ss_tot``, the residual sum of squares
over the total sum of squares of the targets about their mean, both
weighted by ``sample_weight``: one minus the coefficient of
determination (R^2). 0.0 is a perfect prediction, 1.0 is as good as
predicting the mean, and above 1.0 is worse. An output whose targets do
not vary scores 0.0 when predicted exactly and 1.0 otherwise. With fewer
than two rows the score is not defined: an ``UndefinedMetricWarning`` is
issued and NaN returned, whatever ``multioutput`` says. NaN and infinite
values are refused.

{parameters and returns}

See Also
--------
log_fraction_of_variance_unexplained : The fraction for log1p-transformed
    values.
sklearn.metrics.r2_score : One minus this score.

Examples
--------
>>> from tavlo.metrics import fraction_of_variance_unexplained
>>> fraction_of_variance_unexplained([1, 2, 3], [1, 2, 4])
0.5
>>> fraction_of_variance_unexplained([1, 2, 3], [2, 2, 2])
1.0
)doc";

// The example's numbers: log1p of [0, 1, 3] is [0, ln 2, 2 ln 2], whose mean is ln 2. That is
// exactly log1p of the constant prediction 1, so ss_res equals ss_tot. round(..., 4) hides
// floating-point noise in that ratio.
constexpr const char* log_fraction_of_variance_unexplained = R"doc(
Fraction of variance unexplained of the log1p-transformed values.

``fraction_of_variance_unexplained`` of ``log1p(y_true)`` and
``log1p(y_pred)``, where ``log1p(x)`` is the natural logarithm of
``1 + x``; with ``nan_policy='drop'``, fewer than two rows left also give
NaN with the warning. Targets and predictions must be greater than -1.

{parameters and returns}

See Also
--------
log_r2_score : One minus this score.

Examples
--------
>>> from tavlo.metrics import log_fraction_of_variance_unexplained
>>> round(log_fraction_of_variance_unexplained([0, 1, 3], [1, 1, 1]), 4)
1.0
)doc";

// Unlike the log1p example, this one prints the result unrounded.
constexpr const char* log10_fraction_of_variance_unexplained = R"doc(
Fraction of variance unexplained of the base-10 logarithms.

Computed as ``fraction_of_variance_unexplained`` is, on the base-10
logarithms of targets and predictions, which must be strictly positive.
Targets of 1, 10 and 100 predicted as 10 score 1.0: their logarithms 0,
1 and 2 are predicted by their mean.

{parameters and returns}

See Also
--------
log10_r2_score : One minus this score.
log_fraction_of_variance_unexplained : Its twin on log1p-transformed
    values.

Examples
--------
>>> from tavlo.metrics import log10_fraction_of_variance_unexplained
>>> log10_fraction_of_variance_unexplained([1, 10, 100], [10, 10, 10])
1.0
)doc";

}  // namespace tavlo::docs::fvu
