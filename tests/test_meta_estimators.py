"""The augmenting meta-estimator skeleton, exercised through the Gaussian classes.

Covers unwrap, the fit steps (validation, fitted attributes, the augment
call, store_augmented, the inner fit with its retry without weights, extra
fit keywords), the delegated predict, and the scikit-learn protocol
(clone, parameters, repr, pickling, signatures, metadata requests, the
estimator checks).  The length test of carried weights is tested here on
every augmenter and every path that carries them.
"""

import inspect
import pickle
import warnings

import numpy as np
import pytest
import sklearn
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, clone
from sklearn.dummy import DummyClassifier
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.model_selection import cross_validate
from sklearn.utils._param_validation import Interval, StrOptions

from numpy_reference import assert_same_state

import tavlo.augmentation as A
import tavlo.augmentation._gaussian_augmentation as gaussian_module
from tavlo.augmentation import (
    GaussianAugmentedClassifier,
    GaussianAugmentedRegressor,
    UnwrapMetaEstimatorMixin,
    gaussian_augment,
)

# ---------------------------------------------------------------- helpers


class Recorder(RegressorMixin, BaseEstimator):
    """Keeps what its fit and predict receive; `log` spans all clones."""

    log = []

    def fit(self, X, y, sample_weight=None, **fit_params):
        Recorder.log.append((id(self), sample_weight, fit_params))
        self.received_ = (X, y, sample_weight, fit_params)
        return "ignored"

    def predict(self, X):
        self.predicted_ = X
        return ("prediction", len(X))


class RecordingClassifier(ClassifierMixin, Recorder):
    pass


class RefusesWeights(Recorder):
    """Raises TypeError itself when given weights, so both attempts show."""

    def fit(self, X, y, **fit_params):
        Recorder.log.append((id(self), fit_params.get("sample_weight"), fit_params))
        if "sample_weight" in fit_params:
            raise TypeError("no weights here")
        self.received_ = (X, y, None, fit_params)
        return self


class NoWeightParameter(RegressorMixin, BaseEstimator):
    """A fit without a sample_weight parameter: the interpreter refuses it."""

    def fit(self, X, y, extra=None):
        self.fitted_on_ = (len(X), extra)
        return self

    def predict(self, X):
        return np.zeros(len(X))


class ValueErrorOnWeights(Recorder):
    def fit(self, X, y, sample_weight=None, **fit_params):
        Recorder.log.append((id(self), sample_weight, fit_params))
        if sample_weight is not None:
            raise ValueError("bad weights")
        return self


class Nested(RegressorMixin, BaseEstimator):
    """A fitted inner object with a chosen `_unwrappable` and a recorded unwrap."""

    def __init__(self, flag="missing"):
        self.flag = flag

    def fit(self, X, y, sample_weight=None):
        if self.flag != "missing":
            self._unwrappable = self.flag
        self.fitted_ = True
        return self

    def unwrap(self, deep=True):
        self.unwrap_called_with_ = deep
        return "inner result"


@pytest.fixture(autouse=True)
def clear_log():
    Recorder.log.clear()
    yield
    Recorder.log.clear()


@pytest.fixture
def reg_data():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(20, 3))
    y = X @ [1.0, -2.0, 0.5] + rng.normal(scale=0.1, size=20)
    return X, y


@pytest.fixture
def clf_data():
    rng = np.random.RandomState(1)
    X = rng.normal(size=(30, 2))
    y = (X[:, 0] + X[:, 1] > 0).astype(int)
    return X, y


REGRESSOR_PARAMS = ["estimator", "factor", "sample_weight_mode", "X_std", "y_std", "rel_std",
                    "shuffle", "random_state", "store_augmented"]
CLASSIFIER_PARAMS = [p for p in REGRESSOR_PARAMS if p != "y_std"]


# ------------------------------------------------------------------ unwrap


@pytest.mark.parametrize("deep", [True, False])
def test_unwrap_returns_the_fitted_clone(reg_data, deep):
    est = GaussianAugmentedRegressor(Ridge(), factor=2, random_state=0).fit(*reg_data)
    assert est.unwrap(deep=deep) is est.estimator_
    assert est.unwrap() is est.estimator_


@pytest.mark.parametrize("deep, innermost", [(True, True), (1, True), ("yes", True),
                                             (np.True_, True), (False, False), (0, False),
                                             (None, False), ("", False)])
def test_unwrap_descends_nested_augmenters_by_truth_of_deep(reg_data, deep, innermost):
    inner = GaussianAugmentedRegressor(Ridge(), factor=1.5, random_state=0)
    outer = GaussianAugmentedRegressor(inner, factor=2, random_state=0).fit(*reg_data)
    got = outer.unwrap(deep=deep)
    if innermost:
        assert got is outer.estimator_.estimator_ and isinstance(got, Ridge)
    else:
        assert got is outer.estimator_ and isinstance(got, GaussianAugmentedRegressor)


def test_unwrap_three_levels_deep(reg_data):
    est = GaussianAugmentedRegressor(GaussianAugmentedRegressor(GaussianAugmentedRegressor(
        Ridge(), factor=1.0), factor=1.0), factor=1.0).fit(*reg_data)
    assert est.unwrap() is est.estimator_.estimator_.estimator_


@pytest.mark.parametrize("deep", [1, "yes", np.True_])
def test_nested_unwrap_receives_true_itself(reg_data, deep):
    est = GaussianAugmentedRegressor(Nested(flag=True), factor=1.0).fit(*reg_data)
    assert est.unwrap(deep=deep) == "inner result"
    assert est.estimator_.unwrap_called_with_ is True


@pytest.mark.parametrize("flag", [1, np.True_, "missing", False])
def test_inner_unwrappable_must_be_true_itself(reg_data, flag):
    est = GaussianAugmentedRegressor(Nested(flag=flag), factor=1.0).fit(*reg_data)
    assert est.unwrap(deep=True) is est.estimator_
    assert not hasattr(est.estimator_, "unwrap_called_with_")


def test_unwrappable_false_unfitted_reports_not_fitted():
    est = GaussianAugmentedRegressor(Ridge())
    est._unwrappable = False
    with pytest.raises(NotFittedError):
        est.unwrap()
    with pytest.raises(NotFittedError):
        est.predict(np.zeros((2, 3)))


@pytest.mark.parametrize("value", [False, 0, None, np.False_])
def test_unwrappable_false_fitted_refuses(reg_data, value):
    est = GaussianAugmentedRegressor(Ridge(), factor=1.0).fit(*reg_data)
    est._unwrappable = value
    with pytest.raises(ValueError) as info:
        est.unwrap()
    assert str(info.value) == "GaussianAugmentedRegressor is not unwrappable"


def test_mixin_is_a_plain_class():
    assert UnwrapMetaEstimatorMixin.__bases__ == (object,)
    assert UnwrapMetaEstimatorMixin._unwrappable is True
    assert UnwrapMetaEstimatorMixin.__module__ == "tavlo.augmentation._meta_estimator_mixins"
    assert "__init__" not in vars(UnwrapMetaEstimatorMixin)


def test_subclass_name_in_messages(reg_data):
    class MyAugmenter(GaussianAugmentedRegressor):
        pass

    class Unwrappable(GaussianAugmentedRegressor):
        _unwrappable = False

    est = MyAugmenter(Ridge(), factor=1.0).fit(*reg_data)
    with pytest.raises(ValueError) as info:
        est.predict(np.zeros((2, 2)))
    assert str(info.value) == "X has 2 features, but MyAugmenter is expecting 3 features as input."
    with pytest.raises(ValueError, match="^Unwrappable is not unwrappable$"):
        Unwrappable(Ridge(), factor=1.0).fit(*reg_data).unwrap()
    broken = MyAugmenter(Ridge(), factor=0)
    with pytest.raises(ValueError):
        broken.fit(*reg_data)
    with pytest.raises(AttributeError, match="^MyAugmenter has no fitted estimator to unwrap$"):
        broken.unwrap()


@pytest.mark.parametrize("cls, data", [(GaussianAugmentedRegressor, "reg_data"),
                                       (GaussianAugmentedClassifier, "clf_data")])
@pytest.mark.parametrize("options", [dict(factor=0), dict(factor=-1.5),
                                     dict(sample_weight_mode="weigh"),
                                     dict(sample_weight_mode=None)])
def test_failed_first_fit_leaves_no_estimator(request, cls, data, options):
    X, y = request.getfixturevalue(data)
    est = cls(Ridge() if cls is GaussianAugmentedRegressor else LogisticRegression(), **options)
    with pytest.raises(ValueError) as info:
        est.fit(X, y)
    if "factor" in options:
        assert str(info.value) == f"factor must be positive, got {options['factor']!r}"
    else:
        assert str(info.value) == "sample_weight_mode must be one of {'passthrough','consume'}"
    assert est.n_features_in_ == 3 if cls is GaussianAugmentedRegressor else 2
    assert (cls is GaussianAugmentedRegressor) == hasattr(est, "n_outputs_")
    assert not hasattr(est, "estimator_")
    with pytest.raises(AttributeError) as info:
        est.unwrap()
    assert str(info.value) == f"{cls.__name__} has no fitted estimator to unwrap"
    with pytest.raises(AttributeError):
        est.predict(X)
    est._unwrappable = False  # the unwrappable test comes first
    with pytest.raises(ValueError, match="is not unwrappable"):
        est.unwrap()


def test_failed_refit_keeps_the_previous_clone(reg_data):
    X, y = reg_data
    est = GaussianAugmentedRegressor(Ridge(), factor=2, random_state=0).fit(X, y)
    previous = est.estimator_
    est.set_params(factor=0)
    with pytest.raises(ValueError):
        est.fit(np.c_[X, X], np.c_[y, y])
    assert est.estimator_ is previous
    assert est.n_features_in_ == 6 and est.n_outputs_ == 2


# -------------------------------------------------------------------- fit


def test_fitted_attributes(reg_data, clf_data):
    reg = GaussianAugmentedRegressor(Ridge(), factor=2).fit(*reg_data)
    assert set(vars(reg)) == set(REGRESSOR_PARAMS) | {"n_features_in_", "n_outputs_", "estimator_"}
    reg = GaussianAugmentedRegressor(Ridge(), factor=2, store_augmented=True).fit(*reg_data)
    assert set(vars(reg)) - set(REGRESSOR_PARAMS) == {
        "n_features_in_", "n_outputs_", "augmented_X_", "augmented_y_", "estimator_"}
    clf = GaussianAugmentedClassifier(LogisticRegression(), store_augmented=1).fit(*clf_data)
    assert set(vars(clf)) - set(CLASSIFIER_PARAMS) == {
        "n_features_in_", "augmented_X_", "augmented_y_", "estimator_"}
    assert type(reg.n_features_in_) is int and reg.n_features_in_ == 3


def test_defaults_fit_the_clone_on_ten_times_the_rows(reg_data):
    X, y = reg_data
    est = GaussianAugmentedRegressor(Recorder()).fit(X, y)
    Xa, ya, sw, params = est.estimator_.received_
    assert Xa.shape == (200, 3) and ya.shape == (200,) and sw is None and params == {}
    assert {tuple(r) for r in Xa} == {tuple(r) for r in X}  # exact copies
    assert est.n_outputs_ == 1


@pytest.mark.parametrize("y_shape, n_outputs", [((20,), 1), ((20, 1), 1), ((20, 3), 3)])
def test_n_outputs(y_shape, n_outputs):
    X = np.random.RandomState(0).rand(20, 2)
    y = np.arange(np.prod(y_shape), dtype=float).reshape(y_shape)
    est = GaussianAugmentedRegressor(Ridge(), factor=2.0).fit(X, y)
    assert est.n_outputs_ == n_outputs
    assert est.predict(X).shape == Ridge().fit(X, y).predict(X).shape


def test_fit_calls_gaussian_augment_with_the_stored_options(reg_data):
    X, y = reg_data
    w = np.linspace(0.5, 2.0, len(y))
    options = dict(factor=3, sample_weight_mode="Consume", X_std=0.1, y_std=0.2, rel_std=True,
                   shuffle=True, random_state=5)
    est = GaussianAugmentedRegressor(Recorder(), store_augmented=True, **options)
    assert est.fit(X, y, sample_weight=w) is est
    Xa, ya, swa = gaussian_augment(X, y, sample_weight=w, **options)
    np.testing.assert_array_equal(est.augmented_X_, Xa)
    np.testing.assert_array_equal(est.augmented_y_, ya)
    np.testing.assert_array_equal(est.estimator_.received_[2], swa)


def test_store_augmented_is_what_the_inner_fit_receives(reg_data):
    X, y = reg_data
    est = GaussianAugmentedRegressor(Recorder(), factor=2, X_std=0.1, store_augmented=True,
                                     random_state=0)
    est.fit(X, y, sample_weight=np.ones(len(y)))
    Xa, ya, sw, _ = est.estimator_.received_
    assert est.augmented_X_ is Xa and est.augmented_y_ is ya
    assert sw.shape == (40,)
    first_X, first_y = est.augmented_X_, est.augmented_y_
    # a later fit without storing leaves the earlier arrays in place
    est.set_params(store_augmented=False)
    est.fit(X[:10], y[:10])
    assert est.augmented_X_ is first_X and est.augmented_y_ is first_y
    assert est.estimator_.received_[0].shape == (20, 3)


def test_integer_seed_repeats_and_generator_continues(reg_data):
    X, y = reg_data
    est = GaussianAugmentedRegressor(Ridge(), factor=3, X_std=0.1, y_std=0.1, random_state=7,
                                     store_augmented=True)
    first = est.fit(X, y).augmented_X_
    np.testing.assert_array_equal(est.fit(X, y).augmented_X_, first)

    rs, twin = np.random.RandomState(7), np.random.RandomState(7)
    est = GaussianAugmentedRegressor(Ridge(), factor=3, X_std=0.1, random_state=rs,
                                     store_augmented=True)
    for _ in range(2):
        est.fit(X, y)
        expected = gaussian_augment(X, y, factor=3, X_std=0.1, random_state=twin)
        np.testing.assert_array_equal(est.augmented_X_, expected[0])
        np.testing.assert_array_equal(est.augmented_y_, expected[1])
    assert est.random_state is rs


def test_wrapped_estimator_is_never_fitted(reg_data):
    ridge = Ridge()
    est = GaussianAugmentedRegressor(ridge, factor=2)
    est.fit(*reg_data)
    first = est.estimator_
    est.fit(*reg_data)
    assert est.estimator is ridge and not hasattr(ridge, "coef_")
    assert est.estimator_ is not first and est.estimator_ is not ridge
    assert isinstance(est.estimator_, Ridge) and hasattr(est.estimator_, "coef_")


# -------------------------------------------------- inner fit and its retry


def test_typeerror_retries_on_the_same_clone_without_weights(reg_data):
    X, y = reg_data
    est = GaussianAugmentedRegressor(RefusesWeights(), factor=2)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        est.fit(X, y, sample_weight=np.ones(len(y)), extra=3)
    (id1, sw1, kw1), (id2, sw2, kw2) = Recorder.log
    assert id1 == id2 == id(est.estimator_)
    assert sw1 is not None and kw1 == {"sample_weight": sw1, "extra": 3}
    # fit(X, y, sample_weight=w, **fit_params): the weights come first
    assert list(kw1) == ["sample_weight", "extra"]
    assert kw2 == {"extra": 3}


def test_fit_without_sample_weight_parameter(reg_data):
    X, y = reg_data
    est = GaussianAugmentedRegressor(NoWeightParameter(), factor=2, sample_weight_mode="consume")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        est.fit(X, y, extra="kept")
    assert est.estimator_.fitted_on_ == (40, "kept")


def test_typeerror_of_the_retry_propagates(reg_data):
    X, y = reg_data
    est = GaussianAugmentedRegressor(NoWeightParameter(), factor=2)
    with pytest.raises(TypeError, match="unknown"):
        est.fit(X, y, sample_weight=np.ones(len(y)), unknown=1)
    assert not hasattr(est, "estimator_")
    with pytest.raises(TypeError, match="unknown"):  # no weights: one call, same error
        est.fit(X, y, unknown=1)


@pytest.mark.parametrize("result, exc, message", [
    (None, TypeError, "cannot unpack non-iterable NoneType object"),
    (5, TypeError, "cannot unpack non-iterable int object"),
    ((1, 2), ValueError, "not enough values to unpack (expected 3, got 2)"),
    ([1, 2, 3, 4], ValueError, "too many values to unpack (expected 3)"),
])
def test_augment_result_is_unpacked_into_three(reg_data, monkeypatch, result, exc, message):
    # fit reads gaussian_augment from its module when it runs
    monkeypatch.setattr(gaussian_module, "gaussian_augment", lambda *a, **k: result)
    with pytest.raises(exc) as info:
        GaussianAugmentedRegressor(Ridge()).fit(*reg_data)
    assert str(info.value) == message


def test_valueerror_is_not_retried(reg_data):
    X, y = reg_data
    est = GaussianAugmentedRegressor(ValueErrorOnWeights(), factor=2)
    with pytest.raises(ValueError, match="^bad weights$"):
        est.fit(X, y, sample_weight=np.ones(len(y)))
    assert len(Recorder.log) == 1
    assert not hasattr(est, "estimator_")


@pytest.mark.parametrize("mode, weights, expect_weights", [
    ("passthrough", False, False), ("passthrough", True, True),
    ("consume", False, True), ("consume", True, True)])
def test_weights_reach_the_inner_fit_only_when_returned(reg_data, mode, weights, expect_weights):
    X, y = reg_data
    sw = np.arange(1.0, len(y) + 1) if weights else None
    est = GaussianAugmentedRegressor(Recorder(), factor=2, sample_weight_mode=mode,
                                     shuffle=False).fit(X, y, sample_weight=sw, flag=True)
    assert len(Recorder.log) == 1
    received = est.estimator_.received_
    assert received[3] == {"flag": True}
    if not expect_weights:
        assert received[2] is None
    elif mode == "consume":
        np.testing.assert_array_equal(received[2], np.ones(40))
    else:
        np.testing.assert_array_equal(received[2][:20], sw)


# Every augmenter on the paths that carry the caller's weights with their rows
# (the histogram's "generate" mode scales them row by row), with the factor
# that takes each path.  HistogramAugmentedRegressor is not among them: its
# fit checks the weights with scikit-learn's _check_sample_weight first.
CARRYING_PATHS = [
    *[(f, dict(factor=factor, shuffle=shuffle))
      for f in (A.gaussian_augment, A.resample_augment, A.histogram_augment)
      for factor, shuffle in ((0.5, True), (1.0, True), (1.0, False), (3.0, True))],
    *[(A.histogram_augment, dict(factor=factor, sample_weight_mode="generate"))
      for factor in (0.5, 1.0, 3.0)],
    *[(A.smote_augment, dict(factor=factor, shuffle=shuffle))
      for factor, shuffle in ((1.0, True), (1.0, False), (3.0, True))],
    *[(cls, dict(factor=factor))
      for cls in (A.GaussianAugmentedRegressor, A.GaussianAugmentedClassifier,
                  A.ResampleAugmentedRegressor, A.ResampleAugmentedClassifier,
                  A.HistogramAugmentedClassifier)
      for factor in (0.5, 3.0)],
    (A.SMOTEAugmentedRegressor, dict(factor=3.0)),
    # The classifier's own paths: equal size, no synthetic row, per-class
    # synthesis; the weights reach the inner fit on the first two whatever
    # the mode.
    *[(A.SMOTEAugmentedClassifier, dict(factor=factor, sample_weight_mode=mode))
      for factor in (1.0, 1.01, 3.0) for mode in ("passthrough", "consume")],
]


@pytest.mark.parametrize("target, options", CARRYING_PATHS,
                         ids=[f"{t.__name__}-{o}" for t, o in CARRYING_PATHS])
@pytest.mark.parametrize("weights", [np.ones(25), np.ones(19), [1.0], np.array(2.0)], ids=repr)
def test_weights_of_another_length_are_refused_before_any_draw(reg_data, target, options,
                                                               weights):
    X, y = reg_data
    rng = np.random.RandomState(0)
    if isinstance(target, type):
        classifier = issubclass(target, ClassifierMixin)
        labels = (y > 0).astype(int) if classifier else y
        inner = RecordingClassifier() if classifier else Recorder()
        call = lambda: target(inner, random_state=rng, **options).fit(  # noqa: E731
            X, labels, sample_weight=weights)
    else:
        call = lambda: target(X, y, sample_weight=weights, random_state=rng, **options)  # noqa: E731
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == f"sample_weight should have shape (20,), got {np.shape(weights)}"
    assert_same_state(rng, np.random.RandomState(0))
    assert Recorder.log == []


def test_sample_weight_keyword_is_the_weight_parameter(reg_data):
    # A keyword named sample_weight binds to fit's own parameter, never to
    # the extra keywords: under "consume" the inner fit gets the ones.
    X, y = reg_data
    sw = np.arange(1.0, len(y) + 1)
    est = GaussianAugmentedRegressor(Recorder(), factor=2, sample_weight_mode="consume")
    est.fit(X, y, **{"sample_weight": sw})
    np.testing.assert_array_equal(est.estimator_.received_[2], np.ones(40))
    assert est.estimator_.received_[3] == {}
    with pytest.raises(TypeError, match="multiple values for argument 'sample_weight'"):
        est.fit(X, y, sw, sample_weight=sw)


def test_fit_params_do_not_reach_validation(reg_data):
    # check_X_y and gaussian_augment would refuse an unknown keyword.
    X, y = reg_data
    est = GaussianAugmentedRegressor(Recorder(), factor=2).fit(X, y, multi_output=False,
                                                              random_state=3)
    assert est.estimator_.received_[3] == {"multi_output": False, "random_state": 3}


# ----------------------------------------------------------------- predict


@pytest.mark.parametrize("cls, est", [(GaussianAugmentedRegressor, Ridge()),
                                      (GaussianAugmentedClassifier, LogisticRegression())])
def test_predict_column_count_error(clf_data, cls, est):
    X, y = clf_data
    fitted = cls(est, factor=2).fit(X, y)
    with pytest.raises(ValueError) as info:
        fitted.predict(np.zeros((4, 3)))
    assert str(info.value) == (
        f"X has 3 features, but {cls.__name__} is expecting 2 features as input.")


def test_predict_hands_the_validated_array_on(reg_data):
    X, y = reg_data
    est = GaussianAugmentedRegressor(Recorder(), factor=1.0).fit(X, y)
    assert est.predict(X[:4].tolist()) == ("prediction", 4)  # returned unchanged
    seen = est.estimator_.predicted_
    assert isinstance(seen, np.ndarray) and seen.dtype == np.float64
    np.testing.assert_array_equal(seen, X[:4])


@pytest.mark.parametrize("bad", [np.full((2, 3), np.nan), np.zeros(3), np.zeros((0, 3))])
def test_predict_validates(reg_data, bad):
    est = GaussianAugmentedRegressor(Ridge(), factor=1.0).fit(*reg_data)
    with pytest.raises(ValueError):
        est.predict(bad)


def test_predict_unfitted():
    with pytest.raises(NotFittedError):
        GaussianAugmentedClassifier(LogisticRegression()).predict(np.zeros((2, 2)))


# ------------------------------------------------------------- classifier


@pytest.mark.parametrize("y_shape", [(30, 2), (30, 3)])
def test_classifier_refuses_two_dimensional_y(clf_data, y_shape):
    X, _ = clf_data
    est = GaussianAugmentedClassifier(LogisticRegression())
    with pytest.raises(ValueError, match="1d array"):
        est.fit(X, np.zeros(y_shape))
    assert not hasattr(est, "n_features_in_")


def test_classifier_string_labels_and_feature_noise(clf_data):
    X, _ = clf_data
    X = np.c_[X, 100.0 * np.arange(len(X))]  # the last column names the source row
    labels = np.array(["north", "south", "east"])[np.arange(len(X)) % 3]
    est = GaussianAugmentedClassifier(DummyClassifier(), X_std=0.1, store_augmented=True,
                                      random_state=0).fit(X, labels)
    Xa, ya = est.augmented_X_, est.augmented_y_
    assert Xa.shape == (300, 3) and ya.dtype.kind == "U"
    source = np.round(Xa[:, -1] / 100.0).astype(int)
    np.testing.assert_array_equal(ya, labels[source])  # labels copied, never perturbed
    assert np.sum(~np.isin(Xa[:, 0], X[:, 0])) == 270  # every added row is noisy
    assert set(est.predict(X)) <= set(labels)
    assert not hasattr(est, "n_outputs_")
    assert est.classes_ is est.estimator_.classes_


# --------------------------------------------------- scikit-learn protocol


@pytest.mark.parametrize("cls, params", [(GaussianAugmentedRegressor, REGRESSOR_PARAMS),
                                         (GaussianAugmentedClassifier, CLASSIFIER_PARAMS)])
def test_signatures(cls, params):
    sig = inspect.signature(cls)
    assert list(sig.parameters) == params
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in sig.parameters.values())
    assert sig.parameters["estimator"].default is inspect.Parameter.empty
    defaults = {name: p.default for name, p in sig.parameters.items() if name != "estimator"}
    expected = dict(factor=10.0, sample_weight_mode="passthrough", X_std=None, y_std=None,
                    rel_std=False, shuffle=True, random_state=None, store_augmented=False)
    assert defaults == {k: v for k, v in expected.items() if k in params}
    assert type(defaults["factor"]) is float
    assert list(inspect.signature(cls.__init__).parameters) == ["self"] + params
    fit = inspect.signature(cls.fit)
    assert str(fit) == "(self, X, y, sample_weight=None, **fit_params)"
    assert str(inspect.signature(cls.predict)) == "(self, X)"
    assert str(inspect.signature(cls.unwrap)) == "(self, deep=True)"
    assert cls.unwrap is UnwrapMetaEstimatorMixin.unwrap
    assert cls.__module__ == "tavlo.augmentation._gaussian_augmentation"


@pytest.mark.parametrize("cls, params", [(GaussianAugmentedRegressor, REGRESSOR_PARAMS),
                                         (GaussianAugmentedClassifier, CLASSIFIER_PARAMS)])
def test_parameter_constraints(cls, params):
    table = cls._parameter_constraints
    assert list(table) == params
    assert table["estimator"] == [BaseEstimator]
    (factor,) = table["factor"]
    assert isinstance(factor, Interval) and (factor.left, factor.right, factor.closed) == (
        0.0, None, "neither")
    (mode,) = table["sample_weight_mode"]
    assert isinstance(mode, StrOptions) and mode.options == {"consume", "passthrough"}
    x_std, none = table["X_std"]
    assert none is None and (x_std.left, x_std.right, x_std.closed) == (0.0, None, "left")
    for key in ("rel_std", "shuffle", "store_augmented"):
        assert table[key] == ["boolean"]
    assert table["random_state"] == ["random_state"]


def test_constructor_stores_arguments_unchanged():
    ridge, rs, weird = Ridge(), np.random.RandomState(0), object()
    est = GaussianAugmentedRegressor(ridge, weird, "BAD", -3, "x", 2, None, rs, [1])
    assert est.estimator is ridge and est.factor is weird and est.random_state is rs
    assert (est.sample_weight_mode, est.X_std, est.y_std, est.rel_std, est.shuffle) == (
        "BAD", -3, "x", 2, None)
    assert est.store_augmented == [1]


def test_clone_get_set_params_and_repr(reg_data):
    est = GaussianAugmentedRegressor(Ridge(alpha=2.0), factor=3, X_std=0.1, random_state=0)
    est.fit(*reg_data)
    copy = clone(est)
    assert type(copy) is GaussianAugmentedRegressor and not hasattr(copy, "estimator_")
    assert copy.estimator is not est.estimator and copy.estimator.alpha == 2.0
    params = est.get_params()
    assert params["estimator__alpha"] == 2.0 and params["factor"] == 3
    assert copy.get_params(deep=False).keys() == est.get_params(deep=False).keys()
    assert copy.set_params(estimator__alpha=5.0, factor=2) is copy
    assert copy.estimator.alpha == 5.0 and copy.factor == 2 and est.estimator.alpha == 2.0
    assert " ".join(repr(est).split()) == (
        "GaussianAugmentedRegressor(X_std=0.1, estimator=Ridge(alpha=2.0), factor=3, "
        "random_state=0)")
    assert repr(GaussianAugmentedClassifier(LogisticRegression())) == (
        "GaussianAugmentedClassifier(estimator=LogisticRegression())")


@pytest.mark.parametrize("fitted", [False, True])
def test_pickle(reg_data, fitted):
    X, y = reg_data
    est = GaussianAugmentedRegressor(Ridge(), factor=2, random_state=0, store_augmented=True)
    if fitted:
        est.fit(X, y)
    back = pickle.loads(pickle.dumps(est))
    assert type(back) is GaussianAugmentedRegressor
    assert back.get_params(deep=False).keys() == est.get_params(deep=False).keys()
    if fitted:
        np.testing.assert_array_equal(back.predict(X), est.predict(X))
        np.testing.assert_array_equal(back.augmented_X_, est.augmented_X_)
        assert back.unwrap() is back.estimator_
    else:
        with pytest.raises(NotFittedError):
            back.predict(X)
        back.fit(X, y)  # still usable


@pytest.fixture
def metadata_routing():
    with sklearn.config_context(enable_metadata_routing=True):
        yield


@pytest.mark.usefixtures("metadata_routing")
def test_set_fit_request(reg_data):
    X, y = reg_data
    est = GaussianAugmentedRegressor(Recorder(), factor=1.0, shuffle=False)
    assert est.set_fit_request(sample_weight=True) is est
    routing = est.get_metadata_routing()
    assert routing.fit.requests == {"sample_weight": True}
    w = np.linspace(1.0, 2.0, len(y))
    result = cross_validate(est, X, y, cv=2, params={"sample_weight": w},
                            scoring=lambda e, X_, y_: 0.0, return_estimator=True)
    for fitted in result["estimator"]:
        assert fitted.estimator_.received_[2].shape == (10,)
