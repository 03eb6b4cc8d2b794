// Docstrings of tavlo.augmentation._histogram_augmentation.
#pragma once

namespace tavlo::docs::histogram_augmentation {

// Rendered as the function's docstring. Its first example follows from the weighting it states.
// With n_bins=2 the targets 0, 0.1, 0.2 and 5.0 fall into bins of 3 rows and 1 row, weighing
// 1/(3+1) = 0.25 and 1/(1+1) = 0.5. These normalise to probabilities 0.2, 0.2, 0.2 and 0.4.
// factor=2.0 sets an 8-row target, a growth by k = 4, so the weights are 1 + 4*0.2 = 1.8 and 1 +
// 4*0.4 = 2.6, which already sum to 8. The second example grows 4 rows to 12 under passthrough,
// and w is None because no sample_weight is passed.
constexpr const char* histogram_augment = R"doc(Resample a training set so that rows with rare values count more.

Each row gets a sampling probability from histograms of the columns that
``target`` selects: in each column, a row weighs
``1 / (count + smoothing_coeff)``, where count is the number of rows in
its histogram bin; the weights of several columns are combined by ``agg``
and normalised to sum 1. The target size is
``max(1, round(n_samples * factor))`` rows, halves rounded to even.

With ``sample_weight_mode="passthrough"`` a smaller set is drawn without
replacement with these probabilities, and a larger one keeps every input
row and appends rows drawn with replacement. With ``"generate"`` every
input row is returned once, in input order, with a weight that grows with
its probability (``1 + k * p`` when growing by ``k`` rows,
``n_target * p`` when shrinking), multiplied by ``sample_weight`` when
given and scaled to sum to the target size; nothing is drawn. When the
target size equals the input size, the rows come back, shuffled when
``shuffle`` is true, each with its own weight from ``sample_weight``,
whatever the mode, and no histogram is computed.

Parameters
----------
X : array-like of shape (n_samples, n_features)
    Input rows: dense, numeric and finite.

y : array-like of shape (n_samples,) or (n_samples, n_outputs)
    Targets. They must be numeric when ``target`` includes ``"y"``,
    since their histograms are computed.

n_bins : int, str or array-like, default="auto"
    Bins of every column without bins of its own: whatever
    :func:`numpy.histogram` takes as ``bins`` (a count, the name of a
    bin estimator, or bin edges).

random_state : int, RandomState instance or None, default=None
    Source of every random draw. Pass an int for reproducible output.

factor : float, default=10.0
    Size of the result relative to the input. Must be above 0.

shuffle : bool, default=True
    Whether the returned rows are put in random order; ``"generate"``
    keeps the input order.

smoothing_coeff : float, default=1.0
    Added to every bin count before it is inverted; larger values flatten
    the probabilities. Must be at least 0.

target : {"y", "x", "xy"}, default="y"
    Which columns drive the probabilities, in any letter case: the
    targets, the features, or both.

x_bins : int, str or array-like, default=None
    Bins of the feature columns; None uses ``n_bins``.

y_bins : int, str or array-like, default=None
    Bins of the target columns; None uses ``n_bins``.

agg : {"geometric", "mean", "max"}, default="geometric"
    How the weights of several columns combine for each row: their
    geometric mean, arithmetic mean or maximum.

sample_weight : array-like of shape (n_samples,), default=None
    Per-row weights. Under ``"passthrough"`` every returned row carries
    the weight of its source row; under ``"generate"`` they multiply the
    generated weights and must be non-negative.

sample_weight_mode : {"passthrough", "generate"}, default="passthrough"
    How rows are produced, as described above, in any letter case.
    ``"consume"`` is refused.

Returns
-------
X_aug : ndarray of shape (n_out, n_features)
    The returned rows: ``n_target`` of them, or the ``n_samples`` input
    rows under ``"generate"``.

y_aug : ndarray of shape (n_out,) or (n_out, n_outputs)
    Their targets, with as many dimensions as ``y``.

sample_weight_aug : ndarray of shape (n_out,) or None
    Their weights: under ``"generate"`` the generated weights, summing
    to ``n_target``; otherwise each row's source weight, or None without
    ``sample_weight``.

Raises
------
ValueError
    If a parameter breaks its constraint (scikit-learn's
    ``InvalidParameterError``); if ``target``, ``agg`` or
    ``sample_weight_mode`` is not one of its values, or the mode is
    ``"consume"``; if ``y`` has more than two dimensions or another
    length than ``X``; if ``sample_weight`` has not one entry per row (in
    either mode); or if ``"generate"`` is given a negative weight.

Warns
-----
UserWarning
    When ``X`` or ``y`` is empty (empty arrays are returned), or when no
    usable probabilities can be formed (every row is then equally likely).

See Also
--------
HistogramAugmentedRegressor : Fit a regressor on data resampled this way.
HistogramAugmentedClassifier : Fit a classifier on data resampled this way.
resample_augment : Resampling with equal probabilities.

Examples
--------
>>> import numpy as np
>>> from tavlo.augmentation import histogram_augment
>>> X = np.array([[0.0], [0.1], [0.2], [5.0]])
>>> y = np.array([0.0, 0.1, 0.2, 5.0])
>>> X_aug, y_aug, w = histogram_augment(
...     X, y, n_bins=2, factor=2.0, sample_weight_mode="generate")
>>> print(w.round(2))  # the lone row in the upper bin weighs most
[1.8 1.8 1.8 2.6]
>>> X_aug, y_aug, w = histogram_augment(X, y, n_bins=2, factor=3.0, random_state=0)
>>> X_aug.shape, y_aug.shape, w
((12, 1), (12,), None)
)doc";

// The class docstrings' {{name}} entries are shared (augmenters_docs.hpp);
// {{pair_parameters}}: the parameters, the same for both classes.

constexpr const char* pair_parameters = R"doc({{estimator}}

n_bins : int, str or array-like, default="auto"
    Bins of every column without bins of its own, as
    :func:`numpy.histogram` takes them.

{{random_state}}

factor : float, default=10.0
    Size of the resampled set relative to the input. Must be above 0.

{{shuffle}}

smoothing_coeff : float, default=1.0
    Added to every bin count before it is inverted; larger values favour
    rare rows less.

target : {"y", "x", "xy"}, default="y"
    Which columns drive the resampling: the targets, the features, or
    both.

x_bins : int, str or array-like, default=None
    Bins of the feature columns; None uses ``n_bins``.

y_bins : int, str or array-like, default=None
    Bins of the target columns; None uses ``n_bins``.

agg : {"geometric", "mean", "max"}, default="geometric"
    How the weights of several columns combine for each row.

sample_weight_mode : {"passthrough", "generate"}, default="passthrough"
    Whether rows are drawn (``"passthrough"``, the ``sample_weight``
    given to ``fit`` following each row) or kept once with generated
    weights (``"generate"``, multiplied by that ``sample_weight``).

{{store_augmented}})doc";

// The regressor's docstring. Its double-brace names are placeholders, not literal text. In the
// example, 11 of the 100 exponential targets exceed 2, and 53 of the 200 resampled targets do.
// Under passthrough a growth keeps all 100 input rows, so 53 - 11 = 42 of the 100 appended draws
// are rare large targets, against 11 in 100 in the input. The counts hold for random_state=0, and
// store_augmented=True is what exposes augmented_y_.
constexpr const char* HistogramAugmentedRegressor = R"doc(Regressor fitted on training data resampled towards rare values.

``fit`` hands the training set to :func:`histogram_augment`, which
favours rows whose values fall in thinly populated histogram bins of the
columns that ``target`` selects (by default the targets), and fits a clone
of ``estimator`` on the result; ``predict`` hands its rows to that fitted
clone. With ``sample_weight_mode="passthrough"`` the favoured rows are
drawn more often; with ``"generate"`` every row is kept once and weighted
instead, which only has an effect on an ``estimator`` whose ``fit`` takes
``sample_weight``. The constructor only stores its arguments: they are
checked when ``fit`` calls :func:`histogram_augment`.

Parameters
----------
{{pair_parameters}}

Attributes
----------
{{regressor_attributes}}

See Also
--------
histogram_augment : The resampling that ``fit`` applies.
HistogramAugmentedClassifier : The same resampling for classifiers.

Examples
--------
>>> import numpy as np
>>> from sklearn.linear_model import Ridge
>>> from tavlo.augmentation import HistogramAugmentedRegressor
>>> X = np.random.RandomState(0).exponential(size=(100, 1))
>>> y = X.ravel()
>>> int((y > 2).sum())
11
>>> reg = HistogramAugmentedRegressor(
...     Ridge(), factor=2.0, random_state=0, store_augmented=True).fit(X, y)
>>> int((reg.augmented_y_ > 2).sum())  # rare large targets drawn more often
53
)doc";

// The classifier's docstring. In the example, n_bins=2 over labels 0 and 1 puts the edges at 0,
// 0.5 and 1, so each label gets its own bin. The 91 rows of class 0 then weigh 1/(91+1) each and
// the 9 rows of class 1 weigh 1/(9+1). factor=3.0 makes 300 rows: the 100 inputs kept plus 200
// draws. Of those draws, 118 - 9 = 109 are class 1, against 9 of 100 in the input.
constexpr const char* HistogramAugmentedClassifier = R"doc(Classifier fitted on training data resampled towards rare values.

``fit`` hands the training set to :func:`histogram_augment`, which
favours rows whose values fall in thinly populated histogram bins of the
columns that ``target`` selects, and fits a clone of ``estimator`` on the
result; ``predict`` hands its rows to that fitted clone. With the default
``target="y"`` the histograms are those of the class labels, which must
then be numbers (only ``target="x"`` takes other labels): with bins that
separate the labels, rows of rare classes are drawn more often, while
with ``n_bins="auto"`` two labels such as 0 and 1 may share a single bin.
Under ``sample_weight_mode="generate"`` rows are weighted rather than
drawn, for an ``estimator`` whose ``fit`` takes ``sample_weight``. The
parameters are checked by :func:`histogram_augment` during ``fit``; the
constructor only stores them.

Parameters
----------
{{pair_parameters}}

Attributes
----------
{{classifier_attributes}}

See Also
--------
histogram_augment : The resampling that ``fit`` applies.
HistogramAugmentedRegressor : The same resampling for regressors.
ResampleAugmentedClassifier : Resampling with equal probabilities.

Examples
--------
>>> import numpy as np
>>> from sklearn.datasets import make_classification
>>> from sklearn.linear_model import LogisticRegression
>>> from tavlo.augmentation import HistogramAugmentedClassifier
>>> X, y = make_classification(n_samples=100, weights=[0.9], random_state=0)
>>> np.bincount(y)
array([91,  9])
>>> clf = HistogramAugmentedClassifier(
...     LogisticRegression(), n_bins=2, factor=3.0, random_state=0,
...     store_augmented=True).fit(X, y)
>>> np.bincount(clf.augmented_y_)  # the rare class drawn more often
array([182, 118])
)doc";

}  // namespace tavlo::docs::histogram_augmentation
