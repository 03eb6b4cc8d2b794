// Docstrings of tavlo.augmentation._gaussian_augmentation.
#pragma once

namespace tavlo::docs::gaussian_augmentation {

// Attached to gaussian_augment by rt::doc in exec_gaussian_augmentation. Its doctest expects 4
// rows at factor 2.5 to give 10 rows with the input rows first and unchanged; this is the grow
// branch with shuffle false, so a change to that branch's ordering would change this output.
constexpr const char* gaussian_augment = R"doc(Resize a training set to about ``factor`` times its rows with noisy copies.

The result has ``max(1, round(n_samples * factor))`` rows, halves rounded
to even. When it grows, every input row is kept once and copies of
randomly drawn input rows are appended; Gaussian noise of scale ``X_std``
can be added to the features of the copies, and of scale ``y_std`` to
their targets. When it shrinks, a random subset of distinct rows is
returned without noise; when the size stays the same, the rows come back
without noise, permuted when ``shuffle`` is true. The caller's arrays are
never written.

Parameters
----------
X : array-like of shape (n_samples, n_features)
    Input rows: dense, numeric and finite.

y : array-like of shape (n_samples,) or (n_samples, n_outputs)
    Targets. They must be numeric when ``y_std`` is above 0; otherwise
    class labels such as strings pass and are copied unchanged.

factor : float, default=10.0
    Number of returned rows per input row. Must be above 0.

sample_weight : array-like of shape (n_samples,), default=None
    Per-row weights, used as ``sample_weight_mode`` says.

sample_weight_mode : {"passthrough", "consume"}, default="passthrough"
    How ``sample_weight`` is used, in any letter case. With
    ``"passthrough"`` rows are copied uniformly and every returned row
    carries the weight of the input row it came from. With ``"consume"``
    the weights, which must be non-negative with a positive sum, are
    normalised into the probabilities with which rows are drawn, and
    every returned weight is 1.0.

X_std : float, default=None
    Standard deviation of the noise added to the features of copied rows.
    None, or a value not above 0, adds none.

y_std : float, default=None
    Standard deviation of the noise added to the targets of copied rows.
    None, or a value not above 0, adds none.

rel_std : bool, default=False
    Whether ``X_std`` and ``y_std`` are relative: each element of a copied
    row then gets noise of scale ``abs(element) * std``.

shuffle : bool, default=True
    Whether the returned rows are put in random order. When false, a grown
    set lists the input rows first, in their order, then the copies.

random_state : int, RandomState instance or None, default=None
    Source of every random draw. Pass an int for reproducible output.

Returns
-------
X_aug : ndarray of shape (n_target, n_features)
    The returned rows: float64 when noise was added to them, else of the
    dtype of the validated ``X``.

y_aug : ndarray of shape (n_target,) or (n_target, n_outputs)
    Their targets, one-dimensional when ``y`` was.

sample_weight_aug : ndarray of shape (n_target,) or None
    Their weights: all 1.0 under ``"consume"``; under ``"passthrough"``
    each row's source weight, or None without ``sample_weight``.

Raises
------
ValueError
    If ``factor`` is not above 0, if ``sample_weight_mode`` is neither
    mode, if ``sample_weight`` has not one entry per row (in any mode),
    or if ``"consume"`` is given weights of another shape, a negative
    weight or weights whose sum is not positive.

See Also
--------
GaussianAugmentedRegressor : Fit a regressor on data augmented this way.
GaussianAugmentedClassifier : Fit a classifier on data augmented this way.
resample_augment : Bootstrap resampling without noise.

Examples
--------
>>> import numpy as np
>>> from tavlo.augmentation import gaussian_augment
>>> X = np.array([[0.0, 1.0], [2.0, 3.0], [4.0, 5.0], [6.0, 7.0]])
>>> y = np.array([0.0, 1.0, 2.0, 3.0])
>>> X_aug, y_aug, w = gaussian_augment(
...     X, y, factor=2.5, X_std=0.1, shuffle=False, random_state=0)
>>> X_aug.shape, y_aug.shape, w
((10, 2), (10,), None)
>>> bool((X_aug[:4] == X).all())  # the input rows come first, unchanged
True
)doc";

// The class docstrings' {{name}} entries are shared (augmenters_docs.hpp).

constexpr const char* GaussianAugmentedRegressor = R"doc(Regressor fitted on training data enlarged with noisy copies of its rows.

``fit`` resizes the training set with :func:`gaussian_augment` to about
``factor`` times its rows, adding Gaussian noise to the features and
targets of the copied rows when ``X_std`` or ``y_std`` is above 0, and
fits a clone of ``estimator`` on the result; ``predict`` hands its rows to
that fitted clone. Keyword arguments given to ``fit`` beyond
``sample_weight`` reach the clone's ``fit``. The constructor only stores
its arguments: they are checked when ``fit`` calls
:func:`gaussian_augment`, which refuses, for example, a ``factor`` that
is not above 0.

Parameters
----------
{{estimator}}

factor : float, default=10.0
    Number of training rows per input row. Above 1 copies are added;
    below 1 the clone is fitted on a random subset of the rows.

{{sample_weight_mode}}

X_std : float, default=None
    Standard deviation of the noise added to the features of copied rows.
    None or 0 adds none.

y_std : float, default=None
    Standard deviation of the noise added to the targets of copied rows.
    None or 0 adds none.

rel_std : bool, default=False
    Whether the noise scales with the magnitude of each value.

{{shuffle}}

{{random_state}}

{{store_augmented}}

Attributes
----------
{{regressor_attributes}}

See Also
--------
gaussian_augment : The augmentation that ``fit`` applies.
GaussianAugmentedClassifier : The same augmentation for classifiers.

Examples
--------
>>> from sklearn.datasets import make_regression
>>> from sklearn.linear_model import Ridge
>>> from tavlo.augmentation import GaussianAugmentedRegressor
>>> X, y = make_regression(n_samples=50, n_features=3, random_state=0)
>>> reg = GaussianAugmentedRegressor(
...     Ridge(), factor=4.0, X_std=0.05, y_std=0.1, random_state=0,
...     store_augmented=True).fit(X, y)
>>> reg.augmented_X_.shape
(200, 3)
>>> reg.predict(X[:2]).shape
(2,)
>>> reg.unwrap()
Ridge()
)doc";

// Used as spec.doc when regressor is false. It describes no y_std because params(false) leaves
// that parameter out and keywords(false) passes y_std to gaussian_augment as None.
constexpr const char* GaussianAugmentedClassifier = R"doc(Classifier fitted on training data enlarged with noisy copies of its rows.

``fit`` resizes the training set with :func:`gaussian_augment` to about
``factor`` times its rows, adding Gaussian noise to the features of the
copied rows when ``X_std`` is above 0; a copied row keeps the label of
the row it came from, so labels may be strings. A clone of ``estimator``
is fitted on the result, and ``predict`` hands its rows to that fitted
clone. Keyword arguments given to ``fit`` beyond ``sample_weight`` reach
the clone's ``fit``. The constructor only stores its arguments: they are
checked when ``fit`` calls :func:`gaussian_augment`.

Parameters
----------
{{estimator}}

factor : float, default=10.0
    Number of training rows per input row; must be above 0. Copies are
    drawn from all rows alike, not to balance the classes.

{{sample_weight_mode}}

X_std : float, default=None
    Standard deviation of the noise added to the features of copied rows.
    None or 0 adds none.

rel_std : bool, default=False
    Whether the noise scales with the magnitude of each feature value.

{{shuffle}}

{{random_state}}

{{store_augmented}}

Attributes
----------
{{classifier_attributes}}

See Also
--------
gaussian_augment : The augmentation that ``fit`` applies.
GaussianAugmentedRegressor : The same augmentation for regressors.
SMOTEAugmentedClassifier : Synthetic rows interpolated within each class.

Examples
--------
>>> from sklearn.datasets import load_iris
>>> from sklearn.linear_model import LogisticRegression
>>> from tavlo.augmentation import GaussianAugmentedClassifier
>>> X, y = load_iris(return_X_y=True)
>>> clf = GaussianAugmentedClassifier(
...     LogisticRegression(max_iter=1000), factor=3.0, X_std=0.05,
...     random_state=0).fit(X, y)
>>> clf.predict(X[:3])
array([0, 0, 0])
)doc";

}  // namespace tavlo::docs::gaussian_augmentation
