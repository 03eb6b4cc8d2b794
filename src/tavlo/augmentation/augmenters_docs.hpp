// Docstrings of the methods that the augmenting meta-estimator skeleton
// (augmenters.cpp) gives all eight classes, and the entries that the class
// docstrings share.  What a class's augmentation does is told in the
// class's own docstring.
#pragma once

namespace tavlo::docs::augmenters {

// fit: the text up to its last parameter entry.  The Gaussian pair, which
// forwards further keywords, adds fit_params; every fit ends in fit_returns.
constexpr const char* fit_head = R"doc(Augment the training data and fit a clone of ``estimator`` on it.

``X`` and ``y`` are validated and augmented as the class describes, and a
new clone of ``estimator`` is fitted on the augmented rows and kept as
``estimator_``; the estimator given to the constructor is never fitted
itself. The clone's ``fit`` receives ``sample_weight`` when the
augmentation yields weights; if it refuses them with a ``TypeError``, the
clone is fitted again without them, with no warning.

Parameters
----------
X : array-like of shape (n_samples, n_features)
    Training rows: dense, numeric and finite.

y : array-like of shape (n_samples,) or (n_samples, n_outputs)
    Target values: one class label per row for a classifier, one or
    several numeric outputs for a regressor.

sample_weight : array-like of shape (n_samples,), default=None
    Per-row weights, used as ``sample_weight_mode`` says.
)doc";

// Appended after fit_head only when the spec forwards fit keywords. Its leading newline puts a
// blank line after the sample_weight entry.
constexpr const char* fit_params = R"doc(
**fit_params : dict
    Further keyword arguments for the clone's ``fit``, passed both in the
    call with weights and in the call without.
)doc";

// Appended last to every fit docstring. Its leading newline separates Returns from whichever
// parameter entry ends the text before it.
constexpr const char* fit_returns = R"doc(
Returns
-------
self : object
    The fitted estimator.
)doc";

// Attached to the classes_ property that build_meta_estimator adds to classifiers only. The two
// absent cases it names are the two AttributeError messages of inner_classes.
constexpr const char* classes = R"doc(The class labels, as the fitted inner estimator knows them.

Read-only: ``estimator_.classes_`` at each access, so that scikit-learn's
classifier scorers (``"balanced_accuracy"``, ``"f1_macro"``, ...) work.
The attribute is absent (``hasattr`` is false) before ``fit`` and when
the inner estimator has no ``classes_``.
)doc";

// Set on every generated predict. The two Raises entries follow the order in delegate_predict,
// where check_is_fitted runs before the feature-count test.
constexpr const char* predict = R"doc(Predict with the fitted inner estimator.

``X`` is validated (dense, numeric and finite), must have as many
features as the data seen in ``fit``, and is handed to
``estimator_.predict``, whose result is returned unchanged.

Parameters
----------
X : array-like of shape (n_samples, n_features)
    Rows to predict.

Returns
-------
y_pred : ndarray of shape (n_samples,) or (n_samples, n_outputs)
    The inner estimator's predictions: class labels for a classifier,
    values for a regressor.

Raises
------
NotFittedError
    If the estimator has not been fitted.
ValueError
    If ``X`` has another number of features than the data seen in ``fit``.
)doc";

// Entries that the class docstrings share: a class docstring writes
// {{name}} where the entry of that name goes (aug::build_meta_estimator).

constexpr const char* estimator = R"doc(estimator : estimator object
    The estimator to fit on the augmented data. It is cloned at every
    ``fit`` and never fitted itself.)doc";

// Like estimator above, this entry has no leading or trailing newline, so the class docstring sets
// the spacing around its placeholder.
constexpr const char* shuffle = R"doc(shuffle : bool, default=True
    Whether the augmented rows are put in random order.)doc";

constexpr const char* random_state = R"doc(random_state : int, RandomState instance or None, default=None
    Source of the augmentation's draws. Pass an int for the same
    augmented data at every ``fit``.)doc";

// The "passthrough" and "consume" modes of the augmenters that draw rows.
constexpr const char* sample_weight_mode = R"doc(sample_weight_mode : {"passthrough", "consume"}, default="passthrough"
    How the ``sample_weight`` given to ``fit`` is used: carried with each
    row to the inner fit (``"passthrough"``), or as the probabilities with
    which rows are drawn, the inner fit then getting weights of 1.0
    (``"consume"``).)doc";

// fit sets augmented_X_ and augmented_y_ only when this flag is true.
constexpr const char* store_augmented = R"doc(store_augmented : bool, default=False
    Whether ``fit`` keeps the augmented rows and targets as
    ``augmented_X_`` and ``augmented_y_``.)doc";

// Lists n_outputs_, which fit sets only for a regressor. classifier_attributes lists classes_ in
// its place.
constexpr const char* regressor_attributes = R"doc(estimator_ : estimator object
    The clone of ``estimator`` fitted on the augmented data.

n_features_in_ : int
    Number of features seen during ``fit``.

n_outputs_ : int
    Number of target outputs seen during ``fit``.

augmented_X_ : ndarray of shape (n_augmented, n_features)
    The rows the clone was fitted on; set only when ``store_augmented``
    is true.

augmented_y_ : ndarray of shape (n_augmented,) or (n_augmented, n_outputs)
    The targets the clone was fitted on; set only when
    ``store_augmented`` is true.)doc";

// Documents augmented_y_ as one-dimensional, one label per augmented row.
constexpr const char* classifier_attributes = R"doc(estimator_ : estimator object
    The clone of ``estimator`` fitted on the augmented data.

classes_ : ndarray of shape (n_classes,)
    The class labels of ``estimator_`` (read-only, read from it; absent
    when it has none).

n_features_in_ : int
    Number of features seen during ``fit``.

augmented_X_ : ndarray of shape (n_augmented, n_features)
    The rows the clone was fitted on; set only when ``store_augmented``
    is true.

augmented_y_ : ndarray of shape (n_augmented,)
    The labels the clone was fitted on; set only when
    ``store_augmented`` is true.)doc";

}  // namespace tavlo::docs::augmenters
