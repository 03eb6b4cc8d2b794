// Docstrings of tavlo.preprocessing._logarithm_scaler (numpydoc, as
// scikit-learn writes them).
#pragma once

namespace tavlo::docs::logarithm_scaler {

// The class docstring. Its clip text matches lower_bound in the scaler. In 'log1p' mode the floor
// is -1 plus the larger of eps and vmin, with 0 used when vmin is None. There is no floor when
// vmin is None and eps is 0. For example, eps=0.5 with vmin None clips at -0.5, so one plus the
// entry never drops below 0.5. In the last example, 0.5 is clipped up to vmin=1.0 before log10,
// giving 0.
constexpr const char* LogarithmScaler = R"doc(
Take the logarithm of every feature, after an optional lower clip.

Replaces every entry of a dense numeric matrix by its base-10 logarithm,
its natural logarithm or the natural logarithm of one plus the entry
(``mode``), optionally of the negated entry (``inverted``), after
clipping it from below (``vmin``, ``eps``). ``inverse_transform``
applies the matching exponential. ``fit`` learns nothing from the values:
it records only the number of columns, so the mapping is set by the
parameters alone.

The parameters are read at every call, so a change after ``fit`` takes
effect without refitting. They are checked against the constraints below
when the scaler is constructed and again by ``fit``, ``transform`` and
``inverse_transform``, which raise scikit-learn's parameter error (a
``ValueError`` naming the parameter) for a value set outside them.

Entries outside a logarithm's domain are not refused: numpy gives NaN
below the domain and -inf at its edge. NaN and infinite entries are
accepted and stay non-finite. The output columns are named ``x0``,
``x1``, ... (``get_feature_names_out``), also after fitting on a
DataFrame.

Parameters
----------
mode : {'log10', 'log', 'log1p'}, default='log10'
    The logarithm: base 10, natural, or natural of one plus the entry.
    The inverse is ``10 ** x``, ``exp(x)`` or ``expm1(x)``.

inverted : bool, default=False
    If True, ``transform`` takes the logarithm of the negated entries and
    ``inverse_transform`` negates its result, for features that are
    negative.

eps : float, default=0.0
    In ``'log1p'`` mode, the smallest value of one plus the (negated)
    entry: a positive ``eps`` clips entries from below at ``eps - 1``.
    Ignored by the other modes. Must be at least 0.

vmin : float or None, default=None
    The clip floor. In ``'log10'`` and ``'log'`` modes the (negated) entry
    is clipped from below at ``vmin``; in ``'log1p'`` mode one plus the
    entry is clipped at the larger of ``vmin`` and ``eps``. None means no
    floor from ``vmin``. Must be at least 0.

Attributes
----------
n_features_in_ : int
    Number of features seen during ``fit``.

See Also
--------
sklearn.preprocessing.FunctionTransformer : Applies any function given.

Notes
-----
``inverse_transform`` does not undo the clip: an entry that
``transform`` clipped comes back as the floor.

Examples
--------
>>> import numpy as np
>>> from tavlo.preprocessing import LogarithmScaler
>>> X = np.array([[1.0, 10.0], [100.0, 1000.0]])
>>> scaler = LogarithmScaler().fit(X)
>>> scaler.transform(X)
array([[0., 1.],
       [2., 3.]])
>>> scaler.inverse_transform([[0.0, 1.0]])
array([[ 1., 10.]])
>>> LogarithmScaler(vmin=1.0).fit_transform([[0.5], [10.0]])
array([[0.],
       [1.]])
)doc";

// Describes fit as the scaler implements it. The parameters are re-checked, check_array runs with
// ensure_2d and ensure_all_finite=False, and only shape[1] is stored. Fitting a three-column array
// that holds NaN therefore sets n_features_in_ to 3 and raises nothing.
constexpr const char* fit = R"doc(
Record the number of features of ``X``.

Validates ``X`` as a two-dimensional float array (NaN and infinite
entries allowed) and stores its number of columns in ``n_features_in_``.
Nothing else is learned.

Parameters
----------
X : array-like of shape (n_samples, n_features)
    The data; dense and numeric.

y : None
    Ignored.

Returns
-------
LogarithmScaler
    The fitted scaler itself.
)doc";

// Describes transform. The order negate, clip, logarithm matches forward. For example, with
// inverted=True, vmin=1.0 and 'log10' mode, an entry of -100 becomes 100, stays above the floor
// and maps to 2. An entry of 5 becomes -5, is clipped to 1 and maps to 0.
constexpr const char* transform = R"doc(
Take the logarithm of every entry of ``X``.

Negates ``X`` when ``inverted`` is True, clips it from below as ``vmin``
and ``eps`` say, and takes the logarithm of ``mode``.

Parameters
----------
X : array-like of shape (n_samples, n_features)
    The data; dense and numeric, with the number of columns seen by
    ``fit``.

Returns
-------
ndarray of shape (n_samples, n_features)
    The transformed data, a new float64 array (or a DataFrame, as
    ``set_output`` asks).

See Also
--------
LogarithmScaler.inverse_transform : The matching exponential.
)doc";

// Describes inverse_transform, which builds its pass with no bound. In the class example, 'log10'
// mode turns [[0.0, 1.0]] into 10**0 and 10**1, that is [[1.0, 10.0]]. After the vmin=1.0 example,
// the 0 that 0.5 became returns as 1.0, not 0.5.
constexpr const char* inverse_transform = R"doc(
Apply the exponential that undoes ``transform``.

Takes ``10 ** X``, ``exp(X)`` or ``expm1(X)`` as ``mode`` says and
negates the result when ``inverted`` is True. Nothing is clipped, so an
entry that ``transform`` clipped comes back as the floor, not as the
original value.

Parameters
----------
X : array-like of shape (n_samples, n_features)
    Transformed data, with the number of columns seen by ``fit``.

Returns
-------
ndarray of shape (n_samples, n_features)
    The data in the original scale, a new float64 array.

See Also
--------
LogarithmScaler.transform : The logarithm that this undoes.
)doc";

}  // namespace tavlo::docs::logarithm_scaler
