"""scikit-learn's own estimator checks on every augmenting meta-estimator.

A check that cannot pass because of how the classes are meant to behave is
an expected failure, with the reason.
"""

import inspect
import warnings

from sklearn.linear_model import BayesianRidge, LogisticRegression, Ridge
from sklearn.utils.estimator_checks import parametrize_with_checks

from tavlo.augmentation import (
    GaussianAugmentedClassifier,
    GaussianAugmentedRegressor,
    HistogramAugmentedClassifier,
    HistogramAugmentedRegressor,
    ResampleAugmentedClassifier,
    ResampleAugmentedRegressor,
)
from tavlo.ensemble import MixtureOfExpertsRegressor

REASONS = {
    "check_mixin_order": "BaseEstimator stands ahead of the regressor/classifier mixin in the "
    "bases by design (the tags are reported through __sklearn_tags__)",
    "check_sample_weights_shape": "under 'passthrough' the weights are handed on untested; a "
    "weight vector of the wrong length is cut or re-indexed by the row selection instead of "
    "being refused",
    "check_sample_weight_equivalence_on_dense_data": "the training set is resampled at random, "
    "so weights are not equivalent to repeated rows",
    "check_supervised_y_2d": "a 2-D y is taken as several outputs (n_outputs_) without a "
    "DataConversionWarning, while the tags of the bases declare no multi-output support",
    "check_classifiers_classes": "the augmenting classifiers set no classes_ attribute",
    "check_classifiers_train": "the augmenting classifiers set no classes_ attribute",
    "check_n_features_in_after_fitting": "the column-count error of these augmenters is worded "
    "'... but this estimator was fitted with N features', not scikit-learn's wording",
    "check_regressors_int": "numpy's histogram bins of integer targets are at least 1 wide, so "
    "integer and float targets give different sampling weights and training sets",
}

# Where a class fails a check for a reason of its own.
CLASS_REASONS = {
    "MixtureOfExpertsRegressor": {
        "check_n_features_in": "the mixture of experts records no n_features_in_: its fitted "
        "attributes are the experts, their centres and samples, and predict does not compare "
        "column counts",
        "check_n_features_in_after_fitting": "no n_features_in_ (see check_n_features_in); a "
        "query with another column count reaches the experts, whose own error it gets",
    },
}

# The checks each class is expected to fail (on scikit-learn 1.10).
EXPECTED = {
    "GaussianAugmentedRegressor": ["check_mixin_order", "check_sample_weights_shape",
                                   "check_sample_weight_equivalence_on_dense_data",
                                   "check_supervised_y_2d"],
    "GaussianAugmentedClassifier": ["check_mixin_order", "check_sample_weights_shape",
                                    "check_sample_weight_equivalence_on_dense_data",
                                    "check_classifiers_classes", "check_classifiers_train"],
    "ResampleAugmentedRegressor": ["check_mixin_order", "check_sample_weights_shape",
                                   "check_sample_weight_equivalence_on_dense_data",
                                   "check_supervised_y_2d", "check_n_features_in_after_fitting"],
    "ResampleAugmentedClassifier": ["check_mixin_order", "check_sample_weights_shape",
                                    "check_classifiers_classes", "check_classifiers_train",
                                    "check_n_features_in_after_fitting"],
    # Its fit checks the weights with scikit-learn's _check_sample_weight.
    "HistogramAugmentedRegressor": ["check_mixin_order",
                                    "check_sample_weight_equivalence_on_dense_data",
                                    "check_supervised_y_2d", "check_n_features_in_after_fitting",
                                    "check_regressors_int"],
    "HistogramAugmentedClassifier": ["check_mixin_order", "check_sample_weights_shape",
                                     "check_sample_weight_equivalence_on_dense_data",
                                     "check_classifiers_classes", "check_classifiers_train",
                                     "check_n_features_in_after_fitting"],
    "MixtureOfExpertsRegressor": ["check_mixin_order", "check_n_features_in",
                                  "check_n_features_in_after_fitting"],
}

# A fixed seed keeps the checks that compare fits deterministic.
ESTIMATORS = [
    GaussianAugmentedRegressor(Ridge(), random_state=0),
    GaussianAugmentedClassifier(LogisticRegression(), random_state=0),
    ResampleAugmentedRegressor(Ridge(), random_state=0),
    ResampleAugmentedClassifier(LogisticRegression(), random_state=0),
    HistogramAugmentedRegressor(Ridge(), random_state=0),
    HistogramAugmentedClassifier(LogisticRegression(), random_state=0),
    # BayesianRidge answers return_std; both splits (k-means with 2 clusters,
    # so that the checks' small data sets can be clustered).
    MixtureOfExpertsRegressor(BayesianRidge(), n_estimators=3, split="random", random_state=0),
    MixtureOfExpertsRegressor(BayesianRidge(), n_estimators=3, n_clusters=2, random_state=0),
]


def expected_failures(estimator):
    name = type(estimator).__name__
    reasons = {**REASONS, **CLASS_REASONS.get(name, {})}
    return {check: reasons[check] for check in EXPECTED[name]}


# Strict expected failures where this scikit-learn offers them (1.7 and later).
_strict = {"xfail_strict": True} if "xfail_strict" in inspect.signature(parametrize_with_checks).parameters else {}


@parametrize_with_checks(ESTIMATORS, expected_failed_checks=expected_failures, **_strict)
def test_sklearn_estimator_checks(estimator, check):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        check(estimator)
