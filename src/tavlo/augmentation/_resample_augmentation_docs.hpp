// Docstrings of tavlo.augmentation._resample_augmentation.
#pragma once

namespace tavlo::docs::resample_augmentation {

// Docstring of resample_augment, attached before the validating wrapper is applied. The example
// shrinks 5 rows with factor=0.6 to round(3.0) = 3 rows drawn without replacement, so the 3 rows
// are distinct. Because y is arange(5), each y_res value is the index of its source row, and
// weights[y_res] is exactly the weight that passthrough carries with each row. The at-least-1
// floor is applied in the code only when factor is below 1. A target count equal to the input size
// takes the permute-or-copy branch and draws no rows.
constexpr const char* resample_augment = R"doc(Resample a training set to about ``factor`` times its rows.

The result has ``round(n_samples * factor)`` rows, halves rounded to even
and at least 1. When it grows, every returned row is drawn with
replacement from the input rows (a bootstrap: an input row may be missing
from the result or repeated); when it shrinks, distinct rows are drawn
without replacement; when the size stays the same, the rows are permuted,
or copied when ``shuffle`` is false. No noise is added, and the caller's
arrays are never written.

Parameters
----------
X : array-like of shape (n_samples, n_features)
    Input rows: dense, numeric and finite.

y : array-like of shape (n_samples,) or (n_samples, n_outputs)
    Targets: numbers or class labels, which are copied unchanged.

factor : float, default=10.0
    Number of returned rows per input row. Must be above 0.

shuffle : bool, default=True
    Whether the returned rows are put in random order.

random_state : int, RandomState instance or None, default=None
    Source of every random draw. Pass an int for reproducible output.

sample_weight : array-like of shape (n_samples,), default=None
    Per-row weights, used as ``sample_weight_mode`` says.

sample_weight_mode : {"passthrough", "consume"}, default="passthrough"
    How ``sample_weight`` is used, in any letter case. With
    ``"passthrough"`` rows are drawn uniformly and every returned row
    carries the weight of the input row it came from. With ``"consume"``
    the weights, normalised to sum 1, are the probabilities with which
    rows are drawn, and every returned weight is 1.0; they are checked
    (non-negative, positive sum) only when the row count changes.

Returns
-------
X_res : ndarray of shape (n_target, n_features)
    The returned rows.

y_res : ndarray of shape (n_target,) or (n_target, n_outputs)
    Their targets, one-dimensional when ``y`` was.

sample_weight_res : ndarray of shape (n_target,) or None
    Their weights: all 1.0 under ``"consume"``; under ``"passthrough"``
    each row's source weight, or None without ``sample_weight``.

Raises
------
ValueError
    If ``factor``, ``shuffle`` or ``random_state`` breaks its constraint
    (scikit-learn's ``InvalidParameterError``), if ``sample_weight_mode``
    is neither mode, if ``sample_weight`` has not one entry per row (in
    any mode), or if ``"consume"`` is given weights of another shape, a
    negative weight or weights whose sum is not positive.

See Also
--------
ResampleAugmentedRegressor : Fit a regressor on data resampled this way.
ResampleAugmentedClassifier : Fit a classifier on data resampled this way.
gaussian_augment : Keep every row and add noisy copies instead.

Examples
--------
>>> import numpy as np
>>> from tavlo.augmentation import resample_augment
>>> X = np.arange(10.0).reshape(5, 2)
>>> y = np.arange(5)
>>> weights = np.array([1.0, 2.0, 3.0, 4.0, 5.0])
>>> X_res, y_res, w = resample_augment(
...     X, y, factor=0.6, sample_weight=weights, random_state=0)
>>> X_res.shape, y_res.shape
((3, 2), (3,))
>>> bool((w == weights[y_res]).all())  # each row keeps its weight
True
)doc";

// The class docstrings' {{name}} entries are shared (augmenters_docs.hpp);
// {{pair_parameters}}: the parameters, the same for both classes.

constexpr const char* pair_parameters = R"doc({{estimator}}

factor : float, default=10.0
    Number of training rows per input row. Must be above 0.

{{shuffle}}

{{random_state}}

{{sample_weight_mode}}

{{store_augmented}})doc";

// The regressor's docstring. In its example, 40 rows with factor=0.5 give 20, fewer than 40, so
// resample_augment draws without replacement and augmented_X_ holds 20 distinct input rows. The
// predict call returns one value per input row, hence shape (2,) for two rows.
constexpr const char* ResampleAugmentedRegressor = R"doc(Regressor fitted on a bootstrap resample of its training data.

``fit`` draws a training set of about ``factor`` times as many rows with
:func:`resample_augment` (with replacement when growing, without when
shrinking) and fits a clone of ``estimator`` on it; ``predict`` hands its
rows to that fitted clone. Targets of object dtype are converted to
floats. The constructor only stores its arguments: ``factor``,
``shuffle`` and ``random_state`` are checked when ``fit`` calls
:func:`resample_augment`.

Parameters
----------
{{pair_parameters}}

Attributes
----------
{{regressor_attributes}}

See Also
--------
resample_augment : The resampling that ``fit`` applies.
ResampleAugmentedClassifier : The same resampling for classifiers.
sklearn.ensemble.BaggingRegressor : Many estimators on bootstrap samples.

Examples
--------
>>> from sklearn.datasets import make_regression
>>> from sklearn.tree import DecisionTreeRegressor
>>> from tavlo.augmentation import ResampleAugmentedRegressor
>>> X, y = make_regression(n_samples=40, n_features=2, random_state=0)
>>> reg = ResampleAugmentedRegressor(
...     DecisionTreeRegressor(random_state=0), factor=0.5, random_state=0,
...     store_augmented=True).fit(X, y)
>>> reg.augmented_X_.shape  # a subset of 20 distinct rows
(20, 2)
>>> reg.predict(X[:2]).shape
(2,)
)doc";

// The classifier's docstring. In its example, iris has 150 rows, 50 of them in class 2, and
// factor=1.5 makes 225 rows, a growth drawn with replacement. Under consume, class 2 carries a
// total weight of 50*8 = 400 against 100 for the other two classes. Each draw therefore lands in
// class 2 with probability 400/500 = 0.8, which makes a share above 0.6 over 225 draws all but
// certain.
constexpr const char* ResampleAugmentedClassifier = R"doc(Classifier fitted on a bootstrap resample of its training data.

``fit`` draws a training set of about ``factor`` times as many rows with
:func:`resample_augment` (with replacement when growing, without when
shrinking) and fits a clone of ``estimator`` on it; ``predict`` hands its
rows to that fitted clone. The labels are resampled with their rows and
may be strings. Rows are drawn from all classes alike unless
``sample_weight`` steers the draws under ``sample_weight_mode="consume"``.
The constructor only stores its arguments: ``factor``, ``shuffle`` and
``random_state`` are checked when ``fit`` calls :func:`resample_augment`.

Parameters
----------
{{pair_parameters}}

Attributes
----------
{{classifier_attributes}}

See Also
--------
resample_augment : The resampling that ``fit`` applies.
ResampleAugmentedRegressor : The same resampling for regressors.
sklearn.ensemble.BaggingClassifier : Many estimators on bootstrap samples.

Examples
--------
>>> import numpy as np
>>> from sklearn.datasets import load_iris
>>> from sklearn.tree import DecisionTreeClassifier
>>> from tavlo.augmentation import ResampleAugmentedClassifier
>>> X, y = load_iris(return_X_y=True)
>>> weights = np.where(y == 2, 8.0, 1.0)  # draw class 2 eight times as often
>>> clf = ResampleAugmentedClassifier(
...     DecisionTreeClassifier(random_state=0), factor=1.5, random_state=0,
...     sample_weight_mode="consume", store_augmented=True)
>>> clf.fit(X, y, sample_weight=weights).augmented_y_.shape
(225,)
>>> bool((clf.augmented_y_ == 2).mean() > 0.6)
True
)doc";

}  // namespace tavlo::docs::resample_augmentation
