"""The augmenting meta-estimators report their kind to scikit-learn.

Their bases put BaseEstimator ahead of the regressor/classifier mixin; the
classes still report the mixin's tags, so scikit-learn treats them as the
regressors and classifiers they are, and the classifiers have the classes_
that scikit-learn's classifier scorers read.
"""

import warnings

import numpy as np
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, is_classifier, is_regressor
from sklearn.ensemble import StackingRegressor, VotingRegressor
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.model_selection import GridSearchCV, cross_val_score, cross_validate
from sklearn.tree import DecisionTreeClassifier

import tavlo.augmentation as A

REGRESSORS = ["GaussianAugmentedRegressor", "ResampleAugmentedRegressor", "HistogramAugmentedRegressor"]
CLASSIFIERS = ["GaussianAugmentedClassifier", "ResampleAugmentedClassifier", "HistogramAugmentedClassifier"]


KINDS = [(name, Ridge, RegressorMixin, "regressor") for name in REGRESSORS] + [
    (name, LogisticRegression, ClassifierMixin, "classifier") for name in CLASSIFIERS
]


@pytest.mark.parametrize("name, inner, mixin, kind", KINDS)
def test_reports_its_kind_with_the_bases_unchanged(name, inner, mixin, kind):
    cls = getattr(A, name)
    est = cls(inner())
    assert cls.__bases__ == (A.UnwrapMetaEstimatorMixin, BaseEstimator, mixin)
    assert is_regressor(est) == (kind == "regressor")
    assert is_classifier(est) == (kind == "classifier")
    tags = est.__sklearn_tags__()
    assert tags.estimator_type == kind
    assert (tags.regressor_tags is not None) == (kind == "regressor")
    assert (tags.classifier_tags is not None) == (kind == "classifier")
    assert tags.target_tags.required


def test_subclass_keeps_the_kind():
    class Sub(A.GaussianAugmentedRegressor):
        pass

    assert is_regressor(Sub(Ridge()))


@pytest.mark.parametrize("ensemble", [VotingRegressor, StackingRegressor])
@pytest.mark.parametrize("name", REGRESSORS)
def test_member_of_scikit_learn_regressor_ensembles(ensemble, name):
    rng = np.random.RandomState(0)
    X = rng.rand(40, 3)
    y = X @ [1.0, 2.0, 3.0]
    member = getattr(A, name)(Ridge(), factor=2.0, random_state=0)
    model = ensemble([("augmented", member), ("plain", Ridge())]).fit(X, y)
    assert model.predict(X[:5]).shape == (5,)


@pytest.mark.parametrize("name", CLASSIFIERS)
def test_integer_cv_stratifies(name):
    # Labels sorted by class: unstratified 3-fold splits would leave one
    # class out of every training fold.
    rng = np.random.RandomState(0)
    X = rng.rand(60, 2)
    y = np.repeat([0, 1, 2], 20)
    clf = getattr(A, name)(LogisticRegression(), factor=1.5, random_state=0)
    result = cross_validate(clf, X, y, cv=3, return_estimator=True)
    for fitted in result["estimator"]:
        assert list(fitted.unwrap().classes_) == [0, 1, 2]


class LabelsOnly(BaseEstimator):
    """A classifier-like inner estimator that keeps no classes_."""

    def fit(self, X, y):
        self.label_ = y[0]
        return self

    def predict(self, X):
        return np.full(len(X), self.label_)


@pytest.mark.parametrize("name", CLASSIFIERS + ["SMOTEAugmentedClassifier"])
def test_classes_is_the_inner_estimators_so_named_scorers_work(name):
    rng = np.random.RandomState(0)
    X = rng.rand(60, 2)
    y = np.repeat([0, 1, 2], 20)
    X[:, 0] += y
    clf = getattr(A, name)(DecisionTreeClassifier(random_state=0), factor=1.5, random_state=0)
    assert not hasattr(clf, "classes_")
    clf.fit(X, y)
    assert clf.classes_ is clf.estimator_.classes_
    with pytest.raises(AttributeError):
        clf.classes_ = [0, 1]
    # Read at each access: a refit on other labels shows them.
    assert list(clf.fit(X[20:], y[20:]).classes_) == [1, 2]
    assert not hasattr(getattr(A, name)(LabelsOnly(), factor=1.5).fit(X, y), "classes_")

    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a failed score is only a warning
        scores = cross_val_score(clf, X, y, cv=3, scoring="balanced_accuracy")
        search = GridSearchCV(clf, {"factor": [1.0, 2.0]}, cv=3, scoring="f1_macro").fit(X, y)
    assert np.all(scores > 0.5)
    assert np.all(search.cv_results_["mean_test_score"] > 0.5)
