// Docstrings of tavlo.ensemble._voting (numpydoc, as scikit-learn writes them).
#pragma once

namespace tavlo::docs::voting {

// Class docstring of the Python VotingRegressor, held as a raw string literal delimited by doc, so
// quotes, backslashes and line breaks pass through unescaped; the text itself must never contain
// the closing )doc" sequence. Its example traces as follows: LinearRegression fits y = x0 + x1
// exactly, so it predicts 2, 6, 12 for the first three rows. A mean of 6 beside 2 means the stump
// gives 10 there, so the means are 6, 8 and 11. With equal weights, the population spread of two
// values is half their gap: 4, 2 and 1.
constexpr const char* VotingRegressor = R"doc(
Prediction voting regressor that can also report the members' spread.

A voting regressor is an ensemble meta-estimator that fits several base
regressors, each on the whole dataset, and averages their predictions.
This class is scikit-learn's ``sklearn.ensemble.VotingRegressor`` with
these additions:

- ``predict(X, return_std=True)`` returns the weighted standard deviation
  of the members' predictions beside their weighted mean, and
  ``predict(X, scale_func=f)`` applies ``f`` to the members' predictions
  before both are taken; ``predict_raw`` returns those predictions side
  by side.
- Members fitted elsewhere can be adopted without refitting:
  ``assume_fitted`` takes over the members listed in ``estimators`` as
  they are, and ``add_models`` appends further fitted regressors.
- Adopted members may predict several outputs; the mean and the spread
  are then taken per output.
- ``fit`` records the number of target outputs in ``n_outputs_``, and the
  constructor checks the kinds of its arguments when it is called.

Unlike scikit-learn's class, ``predict`` refuses sparse input, even after
``fit`` took it: it validates ``X`` into a dense float array, and that
array, not the caller's object, is what every member receives.

Parameters
----------
estimators : list of (str, estimator) tuples
    The members, as (name, regressor) pairs. ``fit`` fits clones of them;
    ``assume_fitted`` and ``add_models`` take the listed objects
    themselves. A member can be set to ``'drop'`` with ``set_params``
    before ``fit``. The list object is stored as given (``add_models``
    extends it in place); a tuple is refused.

weights : array-like of shape (n_regressors,), default=None
    Weights of the members in the mean and in the spread, one per pair of
    ``estimators`` and in its order (those of dropped members are left
    out); they need not sum to 1. Uniform weights are used if None. Any
    other count than the number of pairs is refused with a ``ValueError``
    that gives both counts: by ``fit``, and by ``predict`` before any
    member predicts.

n_jobs : int, default=None
    The number of jobs to run in parallel for ``fit``. None means 1 unless
    in a joblib parallel context, -1 means all processors. Prediction
    always asks the members one after another.

verbose : bool, default=False
    If True, the time elapsed while fitting each member is printed.

Attributes
----------
estimators_ : list of regressors
    The fitted members that prediction asks, in order: the clones fitted
    by ``fit`` (dropped members left out), or the caller's own objects
    adopted by ``assume_fitted`` or ``add_models``.

named_estimators_ : Bunch
    The members fitted by ``fit``, by name (a dropped member's name maps
    to ``'drop'``). Set only by ``fit``.

n_outputs_ : int
    The number of target outputs seen by ``fit``, always 1: ``fit``
    refuses a ``y`` of several columns ("y should be a 1d array"), as
    scikit-learn's does, and takes a single column as one output. Several
    outputs come only from adopted members that predict them, and are not
    counted here. Set only by ``fit``: adopting members leaves it absent,
    or as an earlier ``fit`` left it.

n_features_in_ : int
    Number of features seen by the first member during its ``fit``. Only
    defined if that member exposes such an attribute.

feature_names_in_ : ndarray of shape (`n_features_in_`,)
    Names of features seen during ``fit``. Only defined if a member fitted
    there exposes such an attribute; adopting members does not set it.

See Also
--------
sklearn.ensemble.VotingRegressor : The base class, without the spread
    and without adoption.
MixtureOfExpertsRegressor : An ensemble that routes every row to a few
    of its experts.

Examples
--------
>>> import numpy as np
>>> from sklearn.linear_model import LinearRegression
>>> from sklearn.tree import DecisionTreeRegressor
>>> from tavlo.ensemble import VotingRegressor
>>> X = np.array([[1, 1], [2, 4], [3, 9], [4, 16], [5, 25], [6, 36]])
>>> y = np.array([2, 6, 12, 20, 30, 42])
>>> ensemble = VotingRegressor([
...     ("linear", LinearRegression()),
...     ("stump", DecisionTreeRegressor(max_depth=1)),
... ]).fit(X, y)
>>> ensemble.predict(X[:3])
array([ 6.,  8., 11.])
>>> mean, std = ensemble.predict(X[:3], return_std=True)
>>> std
array([4., 2., 1.])
)doc";

// Docstring of fit, stating two promises a change to the fitting path has to keep or update here.
// The first is that n_outputs_ goes back to its earlier state, or stays absent, when fitting
// fails. The second is that y needs a shape, so a plain list raises AttributeError before any
// member is fitted. The class text describes the same rule for n_outputs_ from the attribute side
// (always 1, since several columns are refused), so the two texts should change together.
constexpr const char* fit = R"doc(
Fit the members and record the number of target outputs.

Sets ``n_outputs_`` from the shape of ``y``, then fits a clone of every
member that is not ``'drop'`` through scikit-learn's
``VotingRegressor.fit``. A fit that fails puts ``n_outputs_`` back as it
was (or leaves it absent).

Parameters
----------
X : {array-like, sparse matrix} of shape (n_samples, n_features)
    Training vectors. Sparse input reaches the members when they accept
    it, but ``predict`` accepts only dense input.

y : array-like of shape (n_samples,)
    Target values. It must have a ``shape`` (a numpy array or a pandas
    object): a plain list raises ``AttributeError``. A single column is
    taken as one output, with scikit-learn's conversion warning; several
    columns are refused with ``ValueError``.

**fit_params : dict
    ``sample_weight``, passed to every member's ``fit``; other parameters
    only with scikit-learn's metadata routing enabled.

Returns
-------
VotingRegressor
    The fitted estimator itself.
)doc";

// Docstring of assume_fitted. In its example, the check estimators_[0] is linear prints True: the
// listed object itself becomes the member, not a clone, so later changes to that object show up in
// the ensemble's predictions. The message prefix "Failed to validate estimators: " is part of what
// the text promises callers. So is leaving estimators_ unchanged on failure, which the add_models
// text also depends on when it describes removing the appended pairs again.
constexpr const char* assume_fitted = R"doc(
Adopt the members listed in ``estimators`` as already fitted.

Makes the ensemble usable without ``fit``. Every member of
``estimators`` must have a ``predict`` method and pass scikit-learn's
``check_is_fitted``; ``estimators_`` then holds the listed objects
themselves, in order: nothing is cloned, copied or refitted. A member
set to ``'drop'`` cannot be adopted. No other attribute is set, so
``n_outputs_`` stays absent, or as an earlier ``fit`` left it.

Returns
-------
VotingRegressor
    The estimator itself.

Raises
------
ValueError
    If scikit-learn refuses ``estimators`` (for example when every member
    is ``'drop'``), or a member has no ``predict`` method or is not
    fitted. The message begins with "Failed to validate estimators: ",
    and ``estimators_`` is left unchanged.

See Also
--------
VotingRegressor.add_models : Append fitted regressors, then adopt all.

Examples
--------
>>> import numpy as np
>>> from sklearn.linear_model import LinearRegression
>>> from tavlo.ensemble import VotingRegressor
>>> X = np.array([[1.0], [2.0], [3.0]])
>>> linear = LinearRegression().fit(X, [1.0, 2.0, 3.0])
>>> ensemble = VotingRegressor([("linear", linear)]).assume_fitted()
>>> ensemble.estimators_[0] is linear
True
)doc";

// Docstring of add_models; its example traces as follows. DummyRegressor predicts the mean of 0, 1
// and 5, which is 2. Least squares on x = 0, 1, 2 gives slope 2.5 and intercept -0.5, so
// LinearRegression also predicts 2 at x = 1. Their unweighted mean is 2. Because weights are not
// extended, an ensemble built with weights=[1.0] that gains one member holds one weight for two
// pairs, and predict then refuses it until the weights are reset.
constexpr const char* add_models = R"doc(
Append fitted regressors to ``estimators`` and adopt them all.

Every new pair must have a string name and a regressor (as scikit-learn's
``is_regressor`` tells). The pairs are then appended to the
``estimators`` list itself, the list given to the constructor, and
``assume_fitted`` adopts the whole list. ``weights`` is not extended:
when weights are set, give the new members theirs (for example with
``set_params(weights=...)``), as ``predict`` refuses weights of another
count.

Parameters
----------
estimators : list of (str, estimator) tuples
    The fitted regressors to add, as (name, regressor) pairs.

Returns
-------
VotingRegressor
    The estimator itself, with the new members in ``estimators`` and
    every member in ``estimators_``.

Raises
------
ValueError
    If ``estimators`` is not a list, a name is not a string or an
    estimator is not a regressor (nothing is changed then), or if
    ``assume_fitted`` refuses the extended list (the new pairs are then
    removed again).

See Also
--------
VotingRegressor.assume_fitted : Adopt the members already listed.

Examples
--------
>>> from sklearn.dummy import DummyRegressor
>>> from sklearn.linear_model import LinearRegression
>>> from tavlo.ensemble import VotingRegressor
>>> X, y = [[0.0], [1.0], [2.0]], [0.0, 1.0, 5.0]
>>> ensemble = VotingRegressor([("mean", DummyRegressor().fit(X, y))]).assume_fitted()
>>> ensemble = ensemble.add_models([("line", LinearRegression().fit(X, y))])
>>> [name for name, _ in ensemble.estimators]
['mean', 'line']
>>> ensemble.predict([[1.0]])
array([2.])
)doc";

// Docstring of predict_raw. The members sit on axis 1 and the samples on axis 0. In the example,
// two members each predict a (4, 2) array, so the result is (4, 2, 2). A one-column
// two-dimensional prediction still takes the three-dimensional layout, with one output. So the
// first member's prediction decides whether predict returns shape (n_samples,) or (n_samples, 1).
// Any dimension other than one or two in that first prediction is refused.
constexpr const char* predict_raw = R"doc(
Return every member's prediction, side by side.

Checks that the ensemble is fitted (or has adopted members), validates
``X`` into a dense float array and asks every member of ``estimators_``
for its ``predict`` of that array, once each and in order. The first
member's prediction fixes the layout; every other member must predict
the same shape.

Parameters
----------
X : array-like of shape (n_samples, n_features)
    The input samples. Sparse matrices are refused.

**predict_params : dict
    Further keyword arguments, passed to every member's ``predict``.

Returns
-------
ndarray of shape (n_samples, n_members) or (n_samples, n_members, n_outputs)
    The members' predictions: entry ``[i, j]`` (or ``[i, j, k]``) is
    member ``j``'s prediction for row ``i`` (and output ``k``). Members
    that predict two-dimensional arrays, also of a single column, give the
    three-dimensional layout. A first prediction of any other dimension
    raises ``ValueError``.

See Also
--------
VotingRegressor.predict : The weighted mean and spread of these.

Examples
--------
>>> import numpy as np
>>> from sklearn.linear_model import LinearRegression, Ridge
>>> from tavlo.ensemble import VotingRegressor
>>> X = np.arange(8.0).reshape(4, 2)
>>> Y = np.column_stack([X.sum(axis=1), X[:, 0]])
>>> members = [("ols", LinearRegression().fit(X, Y)), ("ridge", Ridge().fit(X, Y))]
>>> VotingRegressor(members).assume_fitted().predict_raw(X).shape
(4, 2, 2)
)doc";

// Docstring of predict; its example traces as follows. Weights 3 and 1 on constant members 1 and 3
// give a mean of (3·1 + 1·3)/4 = 1.5. The squared deviations 0.25 and 2.25, weighted, give (0.75 +
// 2.25)/4 = 0.75, whose root is 0.866. The divisor is the weight sum 4, with no degrees-of-freedom
// correction. With np.square, the members give 1 and 9, so the mean is (3 + 9)/4 = 3. The function
// therefore acts on each member before averaging, not on the mean, which would give 1.5² = 2.25.
constexpr const char* predict = R"doc(
Predict the members' weighted mean and, on request, their spread.

Collects the members' predictions as ``predict_raw`` does, passes them
through ``scale_func`` when one is given, and reduces them over the
members: to their weighted mean, and with ``return_std=True`` also to
their weighted standard deviation about that mean (the population form,
without a degrees-of-freedom correction). The spread tells how much the
members disagree; it is not a predictive interval. Members predicting
several outputs give one mean and one spread per output.

Parameters
----------
X : array-like of shape (n_samples, n_features)
    The input samples. Sparse matrices are refused (``TypeError``), even
    when ``fit`` accepted them.

return_std : bool, default=False
    Whether to return the weighted standard deviation of the members'
    predictions as well.

scale_func : callable, default=None
    A function applied to the members' predictions (the array of
    ``predict_raw``, members on axis 1) before the mean and the spread are
    taken, for example ``np.expm1`` for members fitted on ``log1p``
    targets. Its result must keep the members on axis 1. A value that is
    not callable raises ``ValueError``, and an exception raised by the
    function comes back as a ``ValueError`` whose message begins with
    "scale_func failed: ".

**predict_params : dict
    Further keyword arguments, passed to every member's ``predict``.

Returns
-------
y_pred : ndarray of shape (n_samples,) or (n_samples, n_outputs)
    The weighted mean of the members' predictions.

y_std : ndarray of shape (n_samples,) or (n_samples, n_outputs)
    The weighted standard deviation of the members' predictions. Only
    returned when ``return_std`` is True.

Raises
------
ValueError
    If ``weights`` is set and its count is not the number of pairs in
    ``estimators``, before any member predicts; with the message of
    scikit-learn's ``fit``.

See Also
--------
VotingRegressor.predict_raw : The members' predictions themselves.

Examples
--------
>>> import numpy as np
>>> from sklearn.dummy import DummyRegressor
>>> from tavlo.ensemble import VotingRegressor
>>> X = np.zeros((2, 1))
>>> low = DummyRegressor(strategy="constant", constant=1.0).fit(X, [1.0, 1.0])
>>> high = DummyRegressor(strategy="constant", constant=3.0).fit(X, [3.0, 3.0])
>>> ensemble = VotingRegressor([("low", low), ("high", high)], weights=[3, 1])
>>> ensemble = ensemble.assume_fitted()
>>> mean, std = ensemble.predict(X, return_std=True)
>>> mean, std.round(4)
(array([1.5, 1.5]), array([0.866, 0.866]))
>>> ensemble.predict(X, scale_func=np.square)
array([3., 3.])
)doc";

}  // namespace tavlo::docs::voting
