// Docstrings of tavlo.augmentation._smote_augmentation.
#pragma once

namespace tavlo::docs::smote_augmentation {

// Docstring for smote_augment, kept in a raw string so quotes and backslashes need no escaping; it
// uses no {{name}} entries, so it reads the same as written. The example's outputs follow from the
// stated rules: 4 rows with factor 3.0 give round(4 * 2) = 8 synthetic rows, hence shape (12, 2).
// w is None because no sample_weight is passed. The allclose check holds because y is the sum of
// the features, which is linear, and each synthetic row and its target share one alpha. For the
// halves rule, 5 rows with factor 1.5 ask for 2.5 rows, which rounds to 2.
constexpr const char* smote_augment = R"doc(Enlarge a training set with synthetic rows interpolated between neighbours.

Every input row is returned, together with
``round(n_samples * (factor - 1))`` synthetic rows, halves rounded to
even. Each synthetic row lies on the segment between a randomly drawn
input row and one of its ``k_neighbors`` nearest neighbours, at a
uniformly drawn position ``alpha`` in ``[0, 1)``, widened to
``[-extrapolation / 2, 1 + extrapolation / 2)`` when ``extrapolation`` is
above 0; its target is interpolated between the two rows' targets by the
same ``alpha``, so the targets must be numeric. The function never
shrinks a data set, and the caller's arrays are never written.

Parameters
----------
X : array-like of shape (n_samples, n_features)
    Input rows: dense, numeric and finite.

y : array-like of shape (n_samples,) or (n_samples, n_outputs)
    Numeric targets.

factor : float, default=10.0
    Size of the result relative to the input. Must be at least 1.0; 1.0
    adds no rows.

k_neighbors : int, default=5
    Number of nearest neighbours a synthetic row may be placed towards;
    at most ``n_samples - 1`` are used.

random_state : int, RandomState instance or None, default=None
    Source of every random draw. Pass an int for reproducible output.

distance_weights : array-like of shape (n_features,), default=None
    Per-feature weights of the Euclidean distance that finds the
    neighbours. None weighs every feature alike.

shuffle : bool, default=True
    Whether the returned rows are put in random order. When false, the
    input rows come first, in their order, then the synthetic rows.

algorithm : {"auto", "ball_tree", "kd_tree", "brute"}, default="auto"
    Neighbour search algorithm, passed to
    :class:`~sklearn.neighbors.NearestNeighbors`.

n_jobs : int, default=None
    Number of parallel jobs of the neighbour search, passed to
    :class:`~sklearn.neighbors.NearestNeighbors`.

extrapolation : float, default=0.0
    How far synthetic rows may lie beyond the two rows they are drawn
    between, as a fraction of their distance split over both ends; 0
    keeps them between the two rows.

sample_weight : array-like of shape (n_samples,), default=None
    Per-row weights, used as ``sample_weight_mode`` says.

sample_weight_mode : {"passthrough", "consume"}, default="passthrough"
    How ``sample_weight`` is used, in any letter case. With
    ``"passthrough"`` the rows to interpolate from are drawn uniformly;
    input rows keep their weights, and a synthetic row gets its two rows'
    weights mixed by its ``alpha`` (clipped to ``[0, 1]``). With
    ``"consume"`` the weights are the probabilities with which those rows
    are drawn, and every returned weight is 1.0.

Returns
-------
X_aug : ndarray of shape (n_out, n_features)
    The input rows and the synthetic rows: float64 when synthetic rows
    were made.

y_aug : ndarray of shape (n_out,) or (n_out, n_outputs)
    Their targets, one-dimensional when ``y`` was.

sample_weight_aug : ndarray of shape (n_out,) or None
    Their weights: all 1.0 under ``"consume"``; under ``"passthrough"``
    as described above, or None without ``sample_weight``.

Raises
------
ValueError
    If ``factor`` is below 1.0, if ``distance_weights`` does not have one
    entry per feature, if ``sample_weight_mode`` is neither mode, if
    ``sample_weight`` has not one entry per row (in any mode), or if
    ``"consume"`` is given weights of another shape, a negative weight or
    weights whose sum is not positive.

Warns
-----
UserWarning
    When there are too few rows for a neighbour search (a single row, or
    ``k_neighbors`` below 1): the input comes back without synthetic rows.

See Also
--------
SMOTEAugmentedRegressor : Fit a regressor on data augmented this way.
SMOTEAugmentedClassifier : The same interpolation within each class.
gaussian_augment : Noisy copies of rows instead of interpolations.

Examples
--------
>>> import numpy as np
>>> from tavlo.augmentation import smote_augment
>>> X = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0]])
>>> y = X.sum(axis=1)
>>> X_aug, y_aug, w = smote_augment(X, y, factor=3.0, k_neighbors=2, random_state=0)
>>> X_aug.shape, y_aug.shape, w
((12, 2), (12,), None)
>>> bool(np.allclose(y_aug, X_aug.sum(axis=1)))  # targets interpolated alike
True
)doc";

// The class docstrings' {{name}} entries are shared (augmenters_docs.hpp);
// {{pair_parameters}}: the parameters from random_state to extrapolation,
// the same for both classes.

constexpr const char* pair_parameters = R"doc({{random_state}}

{{shuffle}}

algorithm : {"auto", "ball_tree", "kd_tree", "brute"}, default="auto"
    Neighbour search algorithm, passed to
    :class:`~sklearn.neighbors.NearestNeighbors`.

n_jobs : int, default=None
    Number of parallel jobs of the neighbour search.

extrapolation : float, default=0.0
    How far synthetic rows may lie beyond the two rows they are drawn
    between; 0 keeps them between the two rows.)doc";

// Regressor docstring built from {{estimator}}, {{store_augmented}} and {{regressor_attributes}},
// plus {{pair_parameters}} from just above, which itself holds {{random_state}} and {{shuffle}}.
// Those two entries must therefore be filled in after it is inserted, or braces would remain. The
// example's 80 comes from round(40 * (3.0 - 1)) = 80 synthetic rows, so n_augmented is 120. Its
// default factor is 10.0, unlike the classifier's 2.0. Here synthetic weights are mixes of two
// rows' weights and factor checks are left to smote_augment; both points differ from the
// classifier text below, so edit the two texts with that in mind.
constexpr const char* SMOTEAugmentedRegressor = R"doc(Regressor fitted on training data enlarged with interpolated synthetic rows.

``fit`` enlarges the training set with :func:`smote_augment`: every row
is kept and ``round(n_samples * (factor - 1))`` synthetic rows are added,
each interpolated between a row and one of its nearest neighbours, with
its target interpolated alike. The enlarged set is shuffled when
``shuffle`` is true, and a clone of ``estimator`` is fitted on it;
``predict`` hands its rows to that fitted clone. The constructor only
stores its arguments; ``fit`` checks that ``estimator`` has ``fit`` and
``predict`` and leaves the other values to :func:`smote_augment`, which
refuses, for example, a ``factor`` below 1.0.

Parameters
----------
{{estimator}}

factor : float, default=10.0
    Size of the augmented set relative to the input. Must be at least
    1.0.

k_neighbors : int, default=5
    Number of nearest neighbours a synthetic row may be placed towards.

distance_weights : array-like of shape (n_features,), default=None
    Per-feature weights of the Euclidean distance that finds the
    neighbours. None weighs every feature alike.

{{pair_parameters}}

sample_weight_mode : {"passthrough", "consume"}, default="passthrough"
    How the ``sample_weight`` given to ``fit`` is used: carried to the
    inner fit, a synthetic row getting its two rows' weights mixed
    (``"passthrough"``), or as the probabilities with which rows are
    interpolated from, the inner fit then getting weights of 1.0
    (``"consume"``).

{{store_augmented}}

Attributes
----------
{{regressor_attributes}}

n_samples_ : int
    Number of training rows seen during ``fit``.

n_synthetic_ : int
    Number of synthetic rows that ``fit`` added: ``n_augmented`` is
    ``n_samples_ + n_synthetic_``.

random_state_ : RandomState instance
    The generator of the last ``fit``'s draws, made from ``random_state``.

See Also
--------
smote_augment : The augmentation that ``fit`` applies.
SMOTEAugmentedClassifier : Interpolation within each class, for classifiers.

Examples
--------
>>> from sklearn.datasets import make_regression
>>> from sklearn.neighbors import KNeighborsRegressor
>>> from tavlo.augmentation import SMOTEAugmentedRegressor
>>> X, y = make_regression(n_samples=40, n_features=2, random_state=0)
>>> reg = SMOTEAugmentedRegressor(
...     KNeighborsRegressor(), factor=3.0, random_state=0).fit(X, y)
>>> reg.n_synthetic_
80
>>> reg.predict(X[:3]).shape
(3,)
)doc";

// Classifier docstring, sharing {{pair_parameters}} with the regressor but listing no
// distance_weights. In the example, weights=[0.9] over 100 rows gives classes of 91 and 9. The
// default factor 2.0 asks for round(100 * 1) = 100 synthetic rows, shared as 91 and 9 in
// proportion, which gives 182 and 18: the imbalance is kept. store_augmented=True is passed so
// that augmented_y_ can be shown. A class of one row allows at most 1 - 1 = 0 neighbours, so it
// gets no synthetic rows. Under "passthrough", synthetic rows weigh a flat 1.0, not a mix of two
// rows' weights as in the regressor text.
constexpr const char* SMOTEAugmentedClassifier = R"doc(Classifier fitted on training data enlarged with synthetic rows of each class.

``fit`` asks for ``round(n_samples * (factor - 1))`` synthetic rows and
shares them among the classes in proportion to their sizes: every class
grows by about ``factor``, and the class proportions stay as they were,
so the classes are not balanced. A class's synthetic rows are
interpolated between a row of that class and one of its nearest
neighbours within the class, and carry the class's label, which may be a
string; a class of a single row gets none. The enlarged set, shuffled
when ``shuffle`` is true, is used to fit a clone of ``estimator``;
``predict`` hands its rows to that fitted clone. The constructor only
stores its arguments; ``fit`` checks that ``estimator`` has ``fit`` and
``predict`` and that ``factor`` is at least 1.0.

Parameters
----------
{{estimator}}

factor : float, default=2.0
    Size of the augmented set relative to the input. Must be at least
    1.0; 1.0 adds no rows.

k_neighbors : int, default=5
    Number of nearest neighbours within its class that a synthetic row
    may be placed towards; at most the class size minus 1 are used.

{{pair_parameters}}

sample_weight_mode : {"passthrough", "consume"}, default="passthrough"
    How the ``sample_weight`` given to ``fit`` is used. With
    ``"passthrough"`` the input rows keep their weights and every
    synthetic row weighs 1.0. With ``"consume"`` the weights steer which
    rows of each class are interpolated from, and the inner fit gets no
    weights. With ``factor`` 1.0 the weights reach the inner fit with
    their rows in either mode.

{{store_augmented}}

Attributes
----------
{{classifier_attributes}}

See Also
--------
smote_augment : The interpolation for numeric targets.
SMOTEAugmentedRegressor : The same augmentation for regressors.
GaussianAugmentedClassifier : Noisy copies of rows instead of interpolations.

Examples
--------
>>> import numpy as np
>>> from sklearn.datasets import make_classification
>>> from sklearn.linear_model import LogisticRegression
>>> from tavlo.augmentation import SMOTEAugmentedClassifier
>>> X, y = make_classification(n_samples=100, weights=[0.9], random_state=0)
>>> clf = SMOTEAugmentedClassifier(
...     LogisticRegression(), random_state=0, store_augmented=True).fit(X, y)
>>> np.bincount(y), np.bincount(clf.augmented_y_)  # both classes doubled
(array([91,  9]), array([182,  18]))
>>> clf.predict(X[:3]).shape
(3,)
)doc";

}  // namespace tavlo::docs::smote_augmentation
