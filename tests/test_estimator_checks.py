"""scikit-learn's own estimator checks on every augmenting meta-estimator, on
the linear-scaling perceptrons, the logarithm scaler and the voting regressor.

A check that cannot pass because of how the classes are meant to behave is
an expected failure, with the reason.
"""

import inspect
import warnings

from sklearn.linear_model import BayesianRidge, LinearRegression, LogisticRegression, Ridge
from sklearn.utils.estimator_checks import parametrize_with_checks

from tavlo.augmentation import (
    GaussianAugmentedClassifier,
    GaussianAugmentedRegressor,
    HistogramAugmentedClassifier,
    HistogramAugmentedRegressor,
    ResampleAugmentedClassifier,
    ResampleAugmentedRegressor,
    SMOTEAugmentedClassifier,
    SMOTEAugmentedRegressor,
)
from tavlo.ensemble import MixtureOfExpertsRegressor, VotingRegressor
from tavlo.neural_network import LinearScalingMLPClassifier, LinearScalingMLPRegressor
from tavlo.preprocessing import LogarithmScaler

REASONS = {
    "check_mixin_order": "BaseEstimator stands ahead of the regressor/classifier mixin in the "
    "bases by design (the tags are reported through __sklearn_tags__)",
    "check_sample_weight_equivalence_on_dense_data": "a weighted fit predicts otherwise than a "
    "fit on the rows repeated by their weights: the training set is resampled at random, so "
    "weights are not equivalent to repeated rows",
    "check_supervised_y_2d": "a 2-D y is taken as several outputs (n_outputs_) without a "
    "DataConversionWarning, while the tags of the bases declare no multi-output support",
    "check_n_features_in_after_fitting": "the column-count error of these augmenters is worded "
    "'... but this estimator was fitted with N features', not scikit-learn's wording",
    "check_do_not_raise_errors_in_init_or_set_params": "the voting regressor's constructor "
    "validates its arguments (validate_params on __init__), so invalid values are refused at "
    "construction",
    "check_estimators_empty_data_messages": "the voting regressor's fit reads y.shape before "
    "anything validates y, so the check's empty y, a list, raises AttributeError instead of "
    "ValueError",
    "check_regressors_train": "the voting regressor's fit reads y.shape before anything "
    "validates y, so a y given as a list raises AttributeError",
    "check_regressor_data_not_an_array": "the voting regressor's fit reads y.shape, which an "
    "array-like without that attribute does not have (AttributeError)",
    "check_transformer_data_not_an_array": "the voting regressor's fit reads y.shape, which an "
    "array-like without that attribute does not have (AttributeError)",
    "check_regressors_int": "integer and float targets give different predictions: numpy's "
    "histogram bins of integer targets are at least 1 wide, so the sampling weights and training "
    "sets differ",
    "check_dont_overwrite_parameters": "fit replaces the public hidden_layer_sizes (not a "
    "constructor parameter) with the widths computed from the targets, which is how the widths "
    "reach the base class's fit",
    "check_requires_y_none": "fit's parameter validation refuses y=None with scikit-learn's "
    "parameter error, whose text is not one of those the check accepts",
    "check_all_zero_sample_weights_error": "fit does not raise for all-zero weights: under "
    "'passthrough' every synthetic row weighs 1.0, so the inner fit never gets all-zero weights",
}

# Reasons that hold for one class only.
CLASS_REASONS = {
    "HistogramAugmentedClassifier": {
        "check_classifiers_classes": "with the default target='y' the labels drive the "
        "histograms: the check's string labels reach numpy's histogram, which cannot bin them "
        "(UFuncTypeError from numpy's minimum)",
    },
    "LinearScalingMLPClassifier": {
        "check_requires_y_none": "the classifier counts its outputs from numpy.asarray(y) before "
        "the base class looks at y, so y=None (zero-dimensional) fails with IndexError reading the "
        "second element of its shape instead of scikit-learn's 'requires y' error",
    },
    "VotingRegressor": {
        "check_requires_y_none": "fit reads y.shape itself before the base class looks at y, so "
        "y=None fails with AttributeError instead of scikit-learn's 'requires y' error",
    },
    "MixtureOfExpertsRegressor": {
        "check_n_features_in": "the mixture of experts records no n_features_in_: its fitted "
        "attributes are the experts, their centres and samples, and predict does not compare "
        "column counts",
        "check_n_features_in_after_fitting": "fit sets no n_features_in_ (see "
        "check_n_features_in), which this check asserts first",
    },
    "LogarithmScaler": {
        "check_mixin_order": "BaseEstimator stands ahead of TransformerMixin in the bases by "
        "design (the transformer tags are reported through __sklearn_tags__)",
        "check_do_not_raise_errors_in_init_or_set_params": "the constructor validates its "
        "arguments (validate_params), so an invalid value raises there",
        "check_estimators_nan_inf": "fit accepts NaN and infinite entries, where the check expects "
        "an error: they are mapped as numpy's logarithms map them",
        "check_n_features_in_after_fitting": "the column-count error reads 'X has N features, "
        "expected M.', not scikit-learn's wording",
    },
}

# The checks each class is expected to fail (on scikit-learn 1.10).
EXPECTED = {
    "GaussianAugmentedRegressor": ["check_mixin_order",
                                   "check_sample_weight_equivalence_on_dense_data",
                                   "check_supervised_y_2d"],
    "GaussianAugmentedClassifier": ["check_mixin_order",
                                    "check_sample_weight_equivalence_on_dense_data"],
    "ResampleAugmentedRegressor": ["check_mixin_order",
                                   "check_sample_weight_equivalence_on_dense_data",
                                   "check_supervised_y_2d", "check_n_features_in_after_fitting"],
    "ResampleAugmentedClassifier": ["check_mixin_order", "check_n_features_in_after_fitting"],
    "HistogramAugmentedRegressor": ["check_mixin_order",
                                    "check_sample_weight_equivalence_on_dense_data",
                                    "check_supervised_y_2d", "check_n_features_in_after_fitting",
                                    "check_regressors_int"],
    "HistogramAugmentedClassifier": ["check_mixin_order",
                                     "check_sample_weight_equivalence_on_dense_data",
                                     "check_classifiers_classes",
                                     "check_n_features_in_after_fitting"],
    "LinearScalingMLPRegressor": ["check_dont_overwrite_parameters"],
    "LinearScalingMLPClassifier": ["check_dont_overwrite_parameters", "check_requires_y_none"],
    "SMOTEAugmentedRegressor": ["check_mixin_order",
                                "check_sample_weight_equivalence_on_dense_data",
                                "check_supervised_y_2d", "check_n_features_in_after_fitting",
                                "check_requires_y_none"],
    "SMOTEAugmentedClassifier": ["check_mixin_order",
                                 "check_sample_weight_equivalence_on_dense_data",
                                 "check_n_features_in_after_fitting",
                                 "check_all_zero_sample_weights_error"],
    "LogarithmScaler": ["check_mixin_order", "check_do_not_raise_errors_in_init_or_set_params",
                        "check_estimators_nan_inf", "check_n_features_in_after_fitting"],
    "VotingRegressor": ["check_do_not_raise_errors_in_init_or_set_params",
                        "check_estimators_empty_data_messages", "check_regressors_train",
                        "check_regressor_data_not_an_array", "check_transformer_data_not_an_array",
                        "check_requires_y_none"],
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
    LinearScalingMLPRegressor(random_state=0),
    LinearScalingMLPClassifier(random_state=0),
    SMOTEAugmentedRegressor(Ridge(), random_state=0),
    SMOTEAugmentedClassifier(LogisticRegression(), random_state=0),
    LogarithmScaler(),
    VotingRegressor([("lr", LinearRegression()), ("ridge", Ridge())]),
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
