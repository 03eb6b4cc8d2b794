// Docstrings of tavlo.ensemble._mixture_of_experts (numpydoc, as
// scikit-learn writes them).
#pragma once

namespace tavlo::docs::mixture_of_experts {

// Installed as the class's __doc__ by exec_mixture_of_experts. Its defaults mirror init_params,
// and its range rules mirror test_parameters, so a changed default or rule must be changed in both
// places. The example's n_samples_ follows _get_n_samples: 200 rows / 4 experts * 2.0 = 100.0,
// rounded to 100.
constexpr const char* MixtureOfExpertsRegressor = R"doc(
Mixture-of-experts regressor with per-row routing and uncertainty.

Trains ``n_estimators`` clones of one base regressor, the experts, each on
a resample of the training rows of its own, and answers every prediction
row from ``n_active`` of them, combining their means and standard
deviations into one mean and one standard deviation per row.

How each expert's rows are drawn (``split``):

- ``'kmeans'``: the rows are clustered with k-means on the columns of
  ``distance_cols``; every expert gets a target cluster drawn at random
  and draws its rows, with replacement, with probabilities that fall with
  the distance to that cluster's centre (every row keeps a chance).
- ``'random'``: every expert draws its rows uniformly with replacement.

Each expert draws ``max(1, round(n_samples / n_estimators *
sampling_factor))`` rows. How each prediction row chooses its experts
(``routing``):

- ``'confidence'``: the ``n_active`` experts that report the smallest
  standard deviation for that row (averaged over the outputs).
- ``'distance'``: the ``n_active`` experts whose training centres are
  nearest to the row on the columns of ``distance_cols``.

Confidence routing asks every expert once, about all the rows. Distance
routing asks each row's experts about that one row alone: ``predict``
makes ``n_active`` expert calls per prediction row, and one more on the
first row that fixes the output shape. On large prediction sets that
makes it tens to hundreds of times slower than confidence routing, and
``n_jobs`` helps little, as each call is short: prefer confidence routing
there.

The base regressor's ``predict`` must accept ``return_std=True`` and
return a (mean, standard deviation) pair, as scikit-learn's
``BayesianRidge``, ``ARDRegression`` and ``GaussianProcessRegressor`` do.
``fit`` does not check this; ``predict`` fails with the expert's own
error.

Parameters
----------
estimator : estimator, default=None
    The base regressor; every expert is a clone of it. It must be given:
    ``fit`` raises ``ValueError`` when it is None.

n_estimators : int, default=10
    The number of experts. Must be positive.

split : {'kmeans', 'random'}, default='kmeans'
    How each expert's training rows are drawn (see above).

sampling_factor : float, default=2.0
    The size of each expert's sample relative to
    ``n_samples / n_estimators``. Must be positive; a sample may be larger
    than the training set.

n_clusters : int, default=5
    The number of k-means clusters. Must be positive, and for
    ``split='kmeans'`` at most the number of training rows.

random_state : int, RandomState instance or None, default=None
    Controls the clustering and every draw of the samples. Pass an int for
    reproducible results; a RandomState instance is used, and advanced,
    as given. The experts' own randomness is set by their parameters.

routing : {'confidence', 'distance'}, default='confidence'
    How each prediction row chooses its experts (see above).
    ``'distance'`` asks the chosen experts one row at a time, which makes
    ``predict`` slow on large prediction sets; ``'confidence'`` asks each
    expert once.

n_active : int, default=2
    The number of experts that answer each prediction row. Must be
    positive and at most ``n_estimators``.

aggregation_method : {'mixture', 'inverse_variance', 'simple'}, default='mixture'
    How the active experts' answers are combined. ``'mixture'``: the mean
    and the standard deviation of the mixture of the experts'
    distributions, equally weighted (by inverse distance under
    ``routing='distance'``), the variance at least ``epsilon``.
    ``'inverse_variance'``: the precision-weighted mean, and the standard
    deviation that the summed precisions give. ``'simple'``: the plain
    mean of the means, and the root mean square of the standard
    deviations.

copy_X_y_train : bool, default=True
    Whether to keep copies of the training data (``X_train_``,
    ``y_train_``) and each expert's row indices
    (``estimator_train_indices_``).

epsilon : float, default=1e-9
    A small positive constant added to distances and variances before
    dividing by them, and the floor of the mixture variance.

n_jobs : int, default=None
    The number of joblib jobs that fit the experts and ask them at
    prediction. None means 1 unless in a joblib parallel context.

distance_cols : array-like of bool of shape (n_features,), default=None
    A boolean mask choosing the columns used for the clustering and the
    routing distances; None means every column. It is a mask, not a list
    of column numbers, and must select at least one column.

Attributes
----------
estimators_ : list of estimators
    The fitted experts.

estimator_centers_ : ndarray of shape (n_estimators, n_features)
    The column means of each expert's training rows, over all columns.

distance_cols_ : ndarray of bool of shape (n_features,)
    The column mask in use.

n_samples_ : int
    The number of rows drawn for every expert.

random_state_ : RandomState instance
    The generator of every draw of the last ``fit``.

kmeans_ : KMeans
    The fitted clustering. Only for ``split='kmeans'``.

cluster_centers_masked_ : ndarray of shape (n_clusters, n_selected_columns)
    The cluster centres on the columns of ``distance_cols_``. Only for
    ``split='kmeans'``.

target_clusters_ : ndarray of shape (n_estimators,)
    The target cluster of each expert. Only for ``split='kmeans'``.

X_train_ : ndarray of shape (n_samples, n_features)
    A copy of the validated training features. Only with
    ``copy_X_y_train=True``.

y_train_ : ndarray of shape (n_samples,) or (n_samples, n_outputs)
    A copy of the validated training targets. Only with
    ``copy_X_y_train=True``.

estimator_train_indices_ : list of ndarray
    The training rows (indices into ``X_train_``, repeats allowed) of each
    expert. Only with ``copy_X_y_train=True``.

See Also
--------
VotingRegressor : Averages all of its members for every row.

Examples
--------
>>> from sklearn.datasets import make_regression
>>> from sklearn.linear_model import BayesianRidge
>>> from tavlo.ensemble import MixtureOfExpertsRegressor
>>> X, y = make_regression(n_samples=200, n_features=4, noise=1.0, random_state=0)
>>> model = MixtureOfExpertsRegressor(
...     BayesianRidge(), n_estimators=4, n_clusters=3, random_state=0
... ).fit(X, y)
>>> model.n_samples_
100
>>> mean, std = model.predict(X[:3], return_std=True)
>>> mean.shape, std.shape
((3,), (3,))
)doc";

// Attached to fit through rt::doc. Its claim that a refused parameter leaves nothing fitted rests
// on fit running check_X_y and test_parameters before writing any attribute. estimators_ is reset
// to an empty list before the split runs, and that empty list is what predict reports as not
// fitted.
constexpr const char* fit = R"doc(
Fit the experts, each on a resample of the training rows.

Validates ``X`` and ``y``, tests the parameters, then draws every
expert's rows as ``split`` says and fits a clone of ``estimator`` on
each, through joblib with ``n_jobs``. Every draw is made on
``random_state_`` before any expert is fitted, so ``n_jobs`` does not
change the experts.

Parameters
----------
X : array-like of shape (n_samples, n_features)
    The training input samples: dense and finite.

y : array-like of shape (n_samples,) or (n_samples, n_outputs)
    The target values; the experts must accept their shape.

Returns
-------
MixtureOfExpertsRegressor
    The fitted estimator itself.

Raises
------
ValueError
    If a parameter is out of range (see the class parameters); nothing
    has been fitted then.
RuntimeError
    If the clustering fails ("K-means clustering failed: ...") or an
    expert fails to fit ("Expert failed to fit: ..."), with the original
    error as its context.
)doc";

// Attached to predict through rt::doc. The Raises entry covers both of predict's refusals:
// check_is_fitted when estimators_ is absent, and the explicit NotFittedError when the list is
// empty. The call count under distance routing means 1000 rows with n_active=2 make 2001 expert
// calls, against n_estimators calls under confidence routing.
constexpr const char* predict = R"doc(
Predict the mean, and optionally the standard deviation, of each row.

Routes every row to ``n_active`` experts as ``routing`` says and
combines their answers as ``aggregation_method`` says. ``routing``,
``n_active``, ``aggregation_method``, ``epsilon`` and ``n_jobs`` are
read at each call, so changing them after ``fit`` needs no refit.

Under ``routing='confidence'`` each expert is called once, on all of
``X``. Under ``routing='distance'`` each row is a joblib task of its own
that calls its ``n_active`` experts on that one row: ``n_samples *
n_active`` calls, and one more on the first row that fixes the output
shape. On large prediction sets that is tens to hundreds of times slower
than confidence routing, and ``n_jobs`` helps little, as each call is
short.

Parameters
----------
X : array-like of shape (n_samples, n_features)
    The input samples: dense and finite, with the training columns.

return_std : bool, default=False
    Whether to return the standard deviation as well. The experts are
    asked for theirs in any case.

**kwargs : dict
    Further keyword arguments, passed to every expert's ``predict``.

Returns
-------
y_pred : ndarray of shape (n_samples,) or (n_samples, n_outputs)
    The combined mean of each row.

y_std : ndarray of shape (n_samples,) or (n_samples, n_outputs)
    The combined standard deviation of each row. Only returned when
    ``return_std`` is True.

Raises
------
NotFittedError
    If the estimator has no experts: it was not fitted, or its last fit
    failed in the clustering or while fitting them.
)doc";

}  // namespace tavlo::docs::mixture_of_experts
