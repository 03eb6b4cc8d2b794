"""Bootstrap resampling augmentation: resample_augment and its meta-estimators."""

import inspect
import pickle

import numpy as np
import pytest
import sklearn
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, clone, is_classifier, is_regressor
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.utils._param_validation import InvalidParameterError

from numpy_reference import (
    MODE_MSG,
    assert_same_array,
    assert_same_result,
    assert_same_state,
    reference_resample_augment,
)
import tavlo.augmentation as augmentation
from tavlo.augmentation import (
    ResampleAugmentedClassifier,
    ResampleAugmentedRegressor,
    UnwrapMetaEstimatorMixin,
    resample_augment,
)
from tavlo.augmentation import _resample_augmentation as module

META_CLASSES = [ResampleAugmentedRegressor, ResampleAugmentedClassifier]


def make_data(n=23, d=4, y_kind="1d", x_dtype=np.float64, seed=0):
    rng = np.random.RandomState(seed)
    X = (rng.normal(size=(n, d)) * 10).astype(x_dtype)
    if y_kind == "1d":
        y = rng.normal(size=n)
    elif y_kind == "col":
        y = rng.normal(size=(n, 1))
    elif y_kind == "2d":
        y = rng.normal(size=(n, 3))
    elif y_kind == "int":
        y = rng.randint(0, 3, size=n)
    elif y_kind == "str":
        y = np.array(["a", "bb", "ccc"])[rng.randint(0, 3, size=n)]
    elif y_kind == "object":
        y = np.array(["a", 1, 2.5], dtype=object)[rng.randint(0, 3, size=n)]
    return X, y


# ---------------------------------------------------------------- function


FACTORS = [10.0, 2.5, 1.3, 1.0, 0.7, 0.5, 0.1, 3]


@pytest.mark.parametrize("factor", FACTORS)
@pytest.mark.parametrize("shuffle", [True, False])
@pytest.mark.parametrize("mode", ["passthrough", "consume", "Consume", "PASSTHROUGH"])
@pytest.mark.parametrize("weights", [None, "array", "list", "int-array"])
def test_matches_reference_modes_and_branches(factor, shuffle, mode, weights):
    X, y = make_data()
    rng = np.random.RandomState(5)
    sw = {None: None, "array": rng.uniform(0.1, 2.0, size=len(X)),
          "list": list(rng.uniform(0.1, 2.0, size=len(X))),
          "int-array": rng.randint(1, 5, size=len(X))}[weights]
    kw = dict(factor=factor, shuffle=shuffle, random_state=42, sample_weight=sw,
              sample_weight_mode=mode)
    assert_same_result(resample_augment(X, y, **kw), reference_resample_augment(X, y, **kw))


@pytest.mark.parametrize("x_dtype", [np.float64, np.float32, np.int64, np.int32, np.uint8, np.int16])
@pytest.mark.parametrize("y_kind", ["1d", "col", "2d", "int", "str", "object"])
@pytest.mark.parametrize("factor", [4.0, 1.0, 0.6])
def test_matches_reference_dtypes_and_target_shapes(x_dtype, y_kind, factor):
    X, y = make_data(n=31, d=3, y_kind=y_kind, x_dtype=x_dtype)
    got = resample_augment(X, y, factor=factor, random_state=7)
    assert_same_result(got, reference_resample_augment(X, y, factor=factor, random_state=7))
    assert got[1].ndim == (1 if y_kind not in ("col", "2d") else 2)


@pytest.mark.parametrize("layout", ["fortran", "strided", "list", "bool"])
@pytest.mark.parametrize("shuffle", [True, False])
def test_matches_reference_for_other_layouts(layout, shuffle):
    X, y = make_data(n=17, d=6, y_kind="2d")
    if layout == "fortran":
        X, y = np.asfortranarray(X), np.asfortranarray(y)
    elif layout == "strided":
        X, y = X[:, ::2], y[:, 1:]
    elif layout == "list":
        X, y = X.tolist(), y.tolist()
    else:
        X = X > 0
    for factor in (3.0, 1.0, 0.4):
        kw = dict(factor=factor, shuffle=shuffle, random_state=3)
        assert_same_result(resample_augment(X, y, **kw), reference_resample_augment(X, y, **kw))


def test_random_state_object_advances_like_reference():
    X, y = make_data()
    ours, theirs = np.random.RandomState(11), np.random.RandomState(11)
    for factor in (3.0, 0.5, 1.0):
        kw = dict(factor=factor, sample_weight=np.arange(1.0, 24.0), sample_weight_mode="consume")
        assert_same_result(resample_augment(X, y, random_state=ours, **kw),
                           reference_resample_augment(X, y, random_state=theirs, **kw))
    assert ours.randint(1 << 30) == theirs.randint(1 << 30)
    # The second call continues the stream, so it differs from the first.
    a = resample_augment(X, y, factor=2.0, random_state=ours)[0]
    b = resample_augment(X, y, factor=2.0, random_state=ours)[0]
    assert not np.array_equal(a, b)


def test_none_random_state_uses_global_generator():
    X, y = make_data()
    np.random.seed(99)
    got = resample_augment(X, y, factor=2.0)
    np.random.seed(99)
    assert_same_result(got, reference_resample_augment(X, y, factor=2.0))


def test_integer_seed_repeats():
    X, y = make_data()
    assert_same_result(resample_augment(X, y, random_state=1), resample_augment(X, y, random_state=1))


def test_defaults_draw_a_full_bootstrap():
    X = np.arange(40.0).reshape(20, 2)
    y = np.arange(20.0)
    X_res, y_res, sw = resample_augment(X, y, random_state=0)
    assert X_res.shape == (200, 2) and y_res.shape == (200,) and sw is None
    np.testing.assert_array_equal(X_res[:, 0] / 2, y_res)
    counts = np.bincount(y_res.astype(int), minlength=20)
    assert counts.max() > 10  # rows repeat far beyond one copy each


@pytest.mark.parametrize("n, factor, expected", [(5, 0.5, 2), (5, 0.7, 4), (3, 0.1, 1), (1, 0.3, 1),
                                                 (4, 2.5, 10), (4, 0.625, 2), (4, 1.125, 4)])
def test_row_count_rounds_half_to_even(n, factor, expected):
    X = np.arange(n * 2.0).reshape(n, 2)
    X_res, y_res, _ = resample_augment(X, np.arange(n), factor=factor, random_state=0)
    assert len(X_res) == len(y_res) == expected
    if expected < n:
        assert len(np.unique(y_res)) == expected  # drawn without replacement


def test_unshuffled_equal_size_returns_new_arrays_and_weights_as_given():
    X, y = make_data(y_kind="2d")
    sw = np.linspace(-1, 1, len(X))
    X_res, y_res, sw_res = resample_augment(X, y, factor=1.0, shuffle=False, sample_weight=sw)
    np.testing.assert_array_equal(X_res, X)
    np.testing.assert_array_equal(y_res, y)
    assert not np.shares_memory(X_res, X) and not np.shares_memory(y_res, y)
    assert sw_res is sw
    # No draw was made.
    rs = np.random.RandomState(4)
    resample_augment(X, y, factor=1.0, shuffle=False, random_state=rs)
    assert rs.randint(1 << 30) == np.random.RandomState(4).randint(1 << 30)


def test_shuffled_equal_size_keeps_rows_with_their_weights():
    X = np.arange(30.0).reshape(10, 3)
    y = np.arange(10)
    sw = np.arange(10) * 0.5
    X_res, y_res, sw_res = resample_augment(X, y, factor=1.0, sample_weight=sw, random_state=2)
    assert sorted(y_res) == list(range(10)) and not np.array_equal(y_res, y)
    np.testing.assert_array_equal(X_res[:, 0] / 3, y_res)
    np.testing.assert_array_equal(sw_res, y_res * 0.5)


def test_consume_draws_by_weight_and_returns_ones():
    X = np.arange(12.0).reshape(6, 2)
    y = np.arange(6)
    sw = np.array([0, 0, 3.0, 0, 0, 0])
    X_res, y_res, sw_res = resample_augment(X, y, factor=5, sample_weight=sw,
                                            sample_weight_mode="consume", random_state=0)
    assert set(y_res) == {2}
    assert sw_res.dtype == np.float64 and np.all(sw_res == 1.0) and len(sw_res) == 30
    sw = np.array([0, 1.0, 1.0, 1.0, 1.0, 0])
    y_res = resample_augment(X, y, factor=20, sample_weight=sw, sample_weight_mode="CONSUME",
                             random_state=0)[1]
    assert set(y_res) == {1, 2, 3, 4}


def test_consume_without_weights_draws_uniformly_with_ones():
    X, y = make_data()
    _, _, sw = resample_augment(X, y, factor=2.0, sample_weight_mode="consume", random_state=0)
    assert sw.dtype == np.float64 and sw.shape == (46,) and np.all(sw == 1.0)


def test_passthrough_weights_are_not_tested():
    X = np.arange(8.0).reshape(4, 2)
    y = np.arange(4)
    sw = np.array([-1.0, 2.0, np.nan, 4.0])
    for factor in (3.0, 0.5):
        _, y_res, sw_res = resample_augment(X, y, factor=factor, sample_weight=sw, random_state=1)
        np.testing.assert_array_equal(sw_res, sw[y_res])


def test_consume_at_equal_size_does_not_test_weights():
    X, y = make_data(n=4)
    _, _, sw = resample_augment(X, y, factor=1.0, sample_weight=[-1, 0, 0, 0],
                                sample_weight_mode="consume")
    np.testing.assert_array_equal(sw, np.ones(4))


def test_inputs_are_not_written():
    X, y = make_data(y_kind="2d")
    sw = np.arange(1.0, 24.0)
    copies = X.copy(), y.copy(), sw.copy()
    for factor in (3.0, 1.0, 0.5):
        for mode in ("consume", "passthrough"):
            resample_augment(X, y, factor=factor, sample_weight=sw, sample_weight_mode=mode,
                             random_state=0)
    for a, b in zip((X, y, sw), copies):
        np.testing.assert_array_equal(a, b)


# ---------------------------------------------------------------- errors


@pytest.mark.parametrize("mode", ["bootstrap", None, "generate", ""])
def test_bad_mode_fails_before_any_draw(mode):
    X, y = make_data()
    rs = np.random.RandomState(3)
    with pytest.raises(ValueError) as info:
        resample_augment(X, y, factor=2.0, random_state=rs, sample_weight_mode=mode)
    assert str(info.value) == MODE_MSG
    assert rs.randint(1 << 30) == np.random.RandomState(3).randint(1 << 30)


@pytest.mark.parametrize("factor", [3.0, 0.5])
@pytest.mark.parametrize("sw, message", [
    (np.ones((4, 1)), "sample_weight should have shape (4,), got (4, 1)"),
    (np.ones(3), "sample_weight should have shape (4,), got (3,)"),
    (5.0, "sample_weight should have shape (4,), got ()"),
    ([1.0, -1.0, 0.0, 0.0], "sample_weight must be non-negative"),
    ([-1.0, 0.0, 0.0, 0.0], "sample_weight must be non-negative"),
    ([1.0, np.nan, 1.0, 1.0], "Sum of sample_weight must be positive"),
    ([1.0, np.inf, 1.0, 1.0], "Sum of sample_weight must be positive"),
    ([0, 0, 0, 0], "Sum of sample_weight must be positive"),
])
def test_consume_weight_errors(factor, sw, message):
    X, y = make_data(n=4)
    with pytest.raises(ValueError) as info:
        resample_augment(X, y, factor=factor, sample_weight=sw, sample_weight_mode="consume")
    assert str(info.value) == message


def test_shrinking_below_nonzero_weights_fails_in_numpy():
    X, y = make_data(n=6)
    with pytest.raises(ValueError, match="non-zero"):
        resample_augment(X, y, factor=0.5, sample_weight=[1, 0, 0, 0, 0, 1],
                         sample_weight_mode="consume", random_state=0)


@pytest.mark.parametrize("kwargs, name", [
    (dict(factor=0), "factor"), (dict(factor=-1.0), "factor"), (dict(factor="2"), "factor"),
    (dict(factor=None), "factor"), (dict(factor=np.inf), "factor"),
    (dict(shuffle="yes"), "shuffle"), (dict(shuffle=None), "shuffle"),
    (dict(random_state="seed"), "random_state"), (dict(random_state=1.5), "random_state"),
])
def test_parameter_validation_names_the_function(kwargs, name):
    X, y = make_data()
    with pytest.raises(InvalidParameterError) as info:
        resample_augment(X, y, **kwargs)
    assert str(info.value).startswith(f"The '{name}' parameter of resample_augment must be")


@pytest.mark.parametrize("which", ["X", "y"])
def test_parameter_validation_of_arrays(which):
    X, y = make_data()
    args = {"X": X, "y": y}
    args[which] = 5
    with pytest.raises(InvalidParameterError, match=f"The '{which}' parameter of resample_augment"):
        resample_augment(**args)


def test_weight_parameters_are_left_to_the_body():
    X, y = make_data()
    out = resample_augment(X, y, factor=2.0, sample_weight=np.ones(len(X)),
                           sample_weight_mode="Passthrough", random_state=0)
    assert len(out[2]) == 2 * len(X)


def test_signature_and_wrapper():
    sig = inspect.signature(resample_augment)
    assert str(sig) == ("(X, y, *, factor: float = 10.0, shuffle: bool = True, random_state=None, "
                        "sample_weight=None, sample_weight_mode: str = 'passthrough')")
    assert resample_augment.__annotations__ == {"factor": float, "shuffle": bool,
                                                "sample_weight_mode": str}
    assert resample_augment.__name__ == "resample_augment"
    assert resample_augment.__module__ == "tavlo.augmentation._resample_augmentation"
    inner = resample_augment.__wrapped__
    assert list(inner._skl_parameter_constraints) == ["X", "y", "factor", "shuffle", "random_state"]
    assert augmentation.resample_augment is resample_augment
    assert pickle.loads(pickle.dumps(resample_augment)) is resample_augment
    X, y = make_data()
    with pytest.raises(TypeError):
        resample_augment(X, y, 2.0)


def test_module_namespace():
    for name in ["np", "BaseEstimator", "ClassifierMixin", "RegressorMixin", "clone", "Interval",
                 "Real", "StrOptions", "validate_params", "check_array", "check_is_fitted",
                 "check_random_state", "check_X_y", "UnwrapMetaEstimatorMixin"]:
        assert hasattr(module, name), name
    assert module.np is np
    assert not hasattr(module, "__all__")


class TestValidationSwitchedOff:
    @pytest.fixture(autouse=True)
    def skip_validation(self):
        with sklearn.config_context(skip_parameter_validation=True):
            yield

    @pytest.mark.parametrize("factor", [0, -1.0, -7])
    def test_non_positive_factor_gives_one_row(self, factor):
        X, y = make_data()
        X_res, y_res, _ = resample_augment(X, y, factor=factor, random_state=0)
        assert X_res.shape == (1, X.shape[1]) and y_res.shape == (1,)
        assert_same_result(resample_augment(X, y, factor=factor, random_state=0),
                           reference_resample_augment(X, y, factor=factor, random_state=0))

    def test_infinite_factor_overflows(self):
        X, y = make_data()
        with pytest.raises(OverflowError):
            resample_augment(X, y, factor=np.inf)

    def test_body_checks_still_act(self):
        X, y = make_data(n=4)
        with pytest.raises(ValueError) as info:
            resample_augment(X, y, sample_weight_mode="bootstrap")
        assert str(info.value) == MODE_MSG
        with pytest.raises(ValueError, match="^sample_weight must be non-negative$"):
            resample_augment(X, y, factor=2.0, sample_weight=[1, -1, 1, 1],
                             sample_weight_mode="consume")
        with pytest.raises(ValueError, match="inconsistent numbers of samples"):
            resample_augment(X, y[:3])

    def test_shuffle_is_tested_where_each_branch_reaches_it(self):
        X, y = make_data(n=4)
        ambiguous = np.array([True, False])  # its truth value raises
        # Resizing: the weights are tested, then the rows drawn, then shuffle read.
        with pytest.raises(ValueError, match="^sample_weight must be non-negative$"):
            resample_augment(X, y, factor=2.0, shuffle=ambiguous, sample_weight=[1, -1, 1, 1],
                             sample_weight_mode="consume")
        rng, expected = np.random.RandomState(0), np.random.RandomState(0)
        with pytest.raises(ValueError, match="truth value"):
            resample_augment(X, y, factor=2.0, shuffle=ambiguous, random_state=rng)
        expected.choice(4, size=8, replace=True)
        assert_same_state(rng, expected)
        # Equal size: read first, before any draw.
        with pytest.raises(ValueError, match="truth value"):
            resample_augment(X, y, factor=1.0, shuffle=ambiguous, random_state=rng)
        assert_same_state(rng, expected)

    def test_meta_estimator_fit_reaches_body(self):
        X, y = make_data()
        est = ResampleAugmentedRegressor(LinearRegression(), factor=0, store_augmented=True).fit(X, y)
        assert est.augmented_X_.shape == (1, X.shape[1])


@pytest.mark.parametrize("X, y", [
    (np.array([[1.0, np.nan]]), [1.0]),
    (np.ones((3, 2)), np.ones(2)),
    (np.array([["a", "b"]], dtype=object), [1.0]),
    (np.ones((3, 2)), [1.0, np.inf, 2.0]),
])
def test_array_errors_propagate(X, y):
    with pytest.raises(ValueError):
        resample_augment(X, y)


# ---------------------------------------------------------------- meta-estimators


class Recorder(BaseEstimator, RegressorMixin):
    """Keeps what its fit received; predicts the row sums."""

    def __init__(self, accept_weights=True):
        self.accept_weights = accept_weights

    def fit(self, X, y, **kwargs):
        if kwargs and not self.accept_weights:
            raise TypeError("fit() got an unexpected keyword argument 'sample_weight'")
        self.calls_ = getattr(self, "calls_", []) + [(X, y, kwargs)]
        return self

    def predict(self, X):
        self.predicted_ = X
        return X.sum(axis=1)


class RecordingClassifier(ClassifierMixin, Recorder):
    def predict(self, X):
        return np.array(["lbl"] * len(X))


class FailingFit(Recorder):
    def fit(self, X, y, sample_weight=None):
        raise RuntimeError("inner failed")


@pytest.mark.parametrize("cls, y_kind", [(ResampleAugmentedRegressor, "1d"),
                                         (ResampleAugmentedRegressor, "2d"),
                                         (ResampleAugmentedClassifier, "int")])
@pytest.mark.parametrize("mode, weights", [("passthrough", None), ("passthrough", "w"),
                                           ("consume", "w"), ("consume", None)])
@pytest.mark.parametrize("factor", [3.0, 1.0, 0.5])
def test_fit_uses_exact_augment_result(cls, y_kind, mode, weights, factor):
    X, y = make_data(y_kind=y_kind)
    sw = np.linspace(0.5, 2.0, len(X)) if weights else None
    inner = RecordingClassifier() if cls is ResampleAugmentedClassifier else Recorder()
    est = cls(inner, factor=factor, random_state=13, sample_weight_mode=mode, store_augmented=True)
    assert est.fit(X, y, sample_weight=sw) is est
    want = reference_resample_augment(X, y, factor=factor, random_state=13, sample_weight=sw,
                                      sample_weight_mode=mode)
    (X_fit, y_fit, kwargs), = est.estimator_.calls_
    assert X_fit is est.augmented_X_ and y_fit is est.augmented_y_
    assert_same_array(X_fit, want[0])
    assert_same_array(y_fit, want[1])
    if want[2] is None:
        assert kwargs == {}
    else:
        assert list(kwargs) == ["sample_weight"]
        assert_same_array(kwargs["sample_weight"], want[2])
    assert est.n_features_in_ == X.shape[1]
    if cls is ResampleAugmentedRegressor:
        assert est.n_outputs_ == (1 if y_kind == "1d" else 3)
    else:
        assert not hasattr(est, "n_outputs_")
    assert inner is not est.estimator_ and not hasattr(inner, "calls_")
    assert not hasattr(est, "classes_")


def test_fit_calls_module_function_with_keywords_in_order(monkeypatch):
    calls = []
    real = module.resample_augment

    def spy(*args, **kwargs):
        calls.append((args, kwargs))
        return real(*args, **kwargs)

    monkeypatch.setattr(module, "resample_augment", spy)
    X, y = make_data()
    rs = np.random.RandomState(0)
    est = ResampleAugmentedRegressor(Recorder(), factor=2.0, shuffle=False, random_state=rs,
                                     sample_weight_mode="consume")
    sw = np.ones(len(X))
    est.fit(X.tolist(), y.tolist(), sw)
    (args, kwargs), = calls
    assert len(args) == 2 and isinstance(args[0], np.ndarray) and isinstance(args[1], np.ndarray)
    assert list(kwargs) == ["factor", "shuffle", "random_state", "sample_weight", "sample_weight_mode"]
    assert kwargs["random_state"] is rs and kwargs["sample_weight"] is sw
    assert kwargs["factor"] == 2.0 and kwargs["shuffle"] is False


def test_n_outputs_of_a_column_target_is_one():
    X, y = make_data(y_kind="col")
    est = ResampleAugmentedRegressor(Recorder(), random_state=0, store_augmented=True).fit(X, y)
    assert est.n_outputs_ == 1 and est.augmented_y_.shape == (len(X) * 10, 1)


def test_defaults_fit_on_ten_times_the_rows():
    X, y = make_data()
    est = ResampleAugmentedRegressor(Recorder()).fit(X, y)
    X_fit, y_fit, kwargs = est.estimator_.calls_[0]
    assert X_fit.shape == (10 * len(X), X.shape[1]) and y_fit.shape == (10 * len(X),)
    assert kwargs == {}
    assert not hasattr(est, "augmented_X_")


def test_regressor_turns_object_targets_into_floats():
    X, _ = make_data(n=5)
    y = np.array([1, 2.5, 3, 4, 5], dtype=object)
    est = ResampleAugmentedRegressor(Recorder(), factor=1.0, random_state=0).fit(X, y)
    assert est.estimator_.calls_[0][1].dtype == np.float64


def test_classifier_with_string_labels():
    X, y = make_data(n=40, y_kind="str")
    clf = ResampleAugmentedClassifier(LogisticRegression(), factor=2.0, random_state=0).fit(X, y)
    assert set(clf.predict(X)) <= {"a", "bb", "ccc"}
    assert 0.0 <= clf.score(X, y) <= 1.0
    with pytest.raises(ValueError):
        ResampleAugmentedClassifier(LogisticRegression()).fit(X, np.ones((40, 2)))


def test_regressor_predicts_and_scores():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(50, 3))
    y = X @ [1.0, -2.0, 0.5] + 3
    reg = ResampleAugmentedRegressor(LinearRegression(), random_state=0).fit(X, y)
    np.testing.assert_allclose(reg.predict(X), y, atol=1e-8)
    assert reg.score(X, y) == pytest.approx(1.0)
    assert is_regressor(reg) and not is_classifier(reg)
    assert is_classifier(ResampleAugmentedClassifier(LogisticRegression()))


def test_retry_without_weights_on_type_error():
    X, y = make_data()
    est = ResampleAugmentedRegressor(Recorder(accept_weights=False), sample_weight_mode="consume",
                                     random_state=0).fit(X, y, sample_weight=np.ones(len(X)))
    (_, _, kwargs), = est.estimator_.calls_
    assert kwargs == {}


def test_inner_errors_propagate_and_keep_earlier_estimator():
    X, y = make_data()
    est = ResampleAugmentedRegressor(Recorder(), random_state=0).fit(X, y)
    first = est.estimator_
    est.set_params(estimator=FailingFit())
    with pytest.raises(RuntimeError, match="inner failed"):
        est.fit(X, y)
    assert est.estimator_ is first


def test_store_augmented_later_false_keeps_first_arrays():
    X, y = make_data()
    est = ResampleAugmentedRegressor(Recorder(), random_state=0, store_augmented=True).fit(X, y)
    stored = est.augmented_X_
    est.set_params(store_augmented=False, factor=2.0).fit(X, y)
    assert est.augmented_X_ is stored
    assert len(est.estimator_.calls_[0][0]) == 2 * len(X)


@pytest.mark.parametrize("cls", META_CLASSES)
def test_predict_checks(cls):
    X, y = make_data(y_kind="int")
    est = cls(Recorder(), factor=1.0)
    with pytest.raises(NotFittedError):
        est.predict(X)
    est.fit(X, y)
    with pytest.raises(ValueError) as info:
        est.predict(X[:, :3])
    assert str(info.value) == "X has 3 features, but this estimator was fitted with 4 features"
    with pytest.raises(ValueError):
        est.predict(np.full((2, 4), np.nan))
    est.predict(X[:2].tolist())
    assert isinstance(est.estimator_.predicted_, np.ndarray)


@pytest.mark.parametrize("cls", META_CLASSES)
def test_invalid_options_fail_in_fit_after_feature_count(cls):
    X, y = make_data(y_kind="int")
    est = cls(Recorder(), factor=0)
    with pytest.raises(InvalidParameterError, match="'factor' parameter of resample_augment"):
        est.fit(X, y)
    assert est.n_features_in_ == 4 and not hasattr(est, "estimator_")
    with pytest.raises(AttributeError):
        est.predict(X)
    with pytest.raises(ValueError, match="this estimator was fitted with 4 features"):
        est.predict(X[:, :2])
    est = cls(Recorder(), sample_weight_mode="bootstrap")
    with pytest.raises(ValueError) as info:
        est.fit(X, y)
    assert str(info.value) == MODE_MSG
    est = cls(Recorder(), shuffle="no")
    with pytest.raises(InvalidParameterError, match="'shuffle' parameter of resample_augment"):
        est.fit(X, y)
    est = cls(Recorder(), sample_weight_mode="consume")
    with pytest.raises(ValueError, match="^sample_weight must be non-negative$"):
        est.fit(X, y, sample_weight=-np.ones(len(X)))


@pytest.mark.parametrize("cls", META_CLASSES)
def test_fit_refuses_extra_arguments(cls):
    X, y = make_data(y_kind="int")
    est = cls(Recorder())
    with pytest.raises(TypeError):
        est.fit(X, y, None, 1)
    with pytest.raises(TypeError):
        est.fit(X, y, check_input=False)
    assert not hasattr(est, "n_features_in_")


@pytest.mark.parametrize("cls, mixin", [(ResampleAugmentedRegressor, RegressorMixin),
                                        (ResampleAugmentedClassifier, ClassifierMixin)])
def test_class_layout(cls, mixin):
    assert cls.__bases__ == (UnwrapMetaEstimatorMixin, BaseEstimator, mixin)
    assert cls.__module__ == "tavlo.augmentation._resample_augmentation"
    assert getattr(augmentation, cls.__name__) is cls
    sig = inspect.signature(cls)
    assert str(sig) == ("(estimator, factor: float = 10.0, shuffle: bool = True, random_state=None, "
                        "sample_weight_mode: str = 'passthrough', store_augmented: bool = False)")
    table = cls._parameter_constraints
    assert list(table) == ["estimator", "factor", "shuffle", "random_state", "sample_weight_mode",
                           "store_augmented"]
    assert table["estimator"] == [BaseEstimator]
    assert table["shuffle"] == table["store_augmented"] == ["boolean"]
    assert table["random_state"] == ["random_state"]
    interval, = table["factor"]
    assert (interval.left, interval.right, interval.closed) == (0.0, None, "neither")
    modes, = table["sample_weight_mode"]
    assert modes.options == {"consume", "passthrough"}


@pytest.mark.parametrize("cls", META_CLASSES)
def test_params_clone_and_pickle(cls):
    inner = LinearRegression() if cls is ResampleAugmentedRegressor else LogisticRegression()
    rs = np.random.RandomState(0)
    est = cls(inner, factor=[2.0], shuffle=0, random_state=rs, sample_weight_mode="X",
              store_augmented=1)
    assert est.estimator is inner and est.random_state is rs and est.factor == [2.0]
    assert est.get_params(deep=False) == dict(estimator=inner, factor=[2.0], shuffle=0,
                                              random_state=rs, sample_weight_mode="X",
                                              store_augmented=1)
    assert "estimator__fit_intercept" in est.get_params()
    est.set_params(factor=3.0, estimator__fit_intercept=False)
    assert est.factor == 3.0 and inner.fit_intercept is False
    copy = clone(est)
    assert type(copy) is cls and copy.estimator is not inner
    assert copy.get_params(deep=False)["factor"] == 3.0

    X, y = make_data(n=40, y_kind="int")
    est = cls(inner, factor=2.0, random_state=0, store_augmented=True).fit(X, y)
    again = pickle.loads(pickle.dumps(est))
    np.testing.assert_array_equal(again.predict(X), est.predict(X))
    np.testing.assert_array_equal(again.augmented_X_, est.augmented_X_)
    assert again.unwrap() is again.estimator_


def test_unwrap_descends_through_nested_augmenters():
    X, y = make_data()
    inner = ResampleAugmentedRegressor(LinearRegression(), factor=2.0, random_state=0)
    outer = ResampleAugmentedRegressor(inner, factor=1.0, random_state=0).fit(X, y)
    assert isinstance(outer.unwrap(), LinearRegression)
    assert isinstance(outer.unwrap(deep=False), ResampleAugmentedRegressor)


def test_two_fits_with_integer_seed_store_equal_arrays():
    X, y = make_data()
    est = ResampleAugmentedRegressor(LinearRegression(), random_state=3, store_augmented=True)
    first = est.fit(X, y).augmented_X_
    second = est.fit(X, y).augmented_X_
    assert first is not second
    np.testing.assert_array_equal(first, second)
