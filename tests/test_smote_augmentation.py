"""SMOTE augmentation: smote_augment, SMOTEAugmentedRegressor, SMOTEAugmentedClassifier."""

import inspect
import pickle
import warnings

import numpy as np
import pytest
import scipy.sparse as sp
from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin, clone, is_classifier, is_regressor
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.utils._param_validation import InvalidParameterError

from numpy_reference import (
    MODE_MSG,
    TOO_FEW_ROWS_MSG,
    assert_same_array,
    assert_same_result,
    assert_same_state,
    reference_class_quotas,
    reference_smote_augment,
    reference_smote_classifier_set,
)
from tavlo.augmentation import (
    SMOTEAugmentedClassifier,
    SMOTEAugmentedRegressor,
    UnwrapMetaEstimatorMixin,
    smote_augment,
)
from tavlo.augmentation import _smote_augmentation as module

SUM_MSG = "Sum of sample_weight must be positive"


def make_data(n=40, d=3, y_kind="1d", x_dtype=np.float64, seed=0):
    rng = np.random.RandomState(seed)
    X = (rng.normal(size=(n, d)) * 20).astype(x_dtype)
    y = {"1d": lambda: rng.normal(size=n), "col": lambda: rng.normal(size=(n, 1)),
         "2d": lambda: rng.normal(size=(n, 3)), "int": lambda: rng.randint(-50, 50, size=n),
         }[y_kind]()
    return X, y


class Recorder(BaseEstimator):
    """Keeps the training set its fit receives (the meta-estimator's clone)."""

    def fit(self, X, y, sample_weight=None):
        self.received_ = (X, y, sample_weight)
        return self

    def predict(self, X):
        return np.zeros(len(X))


class RecordingRegressor(RegressorMixin, Recorder):
    pass


class RecordingClassifier(ClassifierMixin, Recorder):
    pass


class RefusesWeights(BaseEstimator):
    """Raises TypeError when given weights; records every call."""

    def fit(self, X, y, **kwargs):
        self.calls_ = getattr(self, "calls_", []) + [sorted(kwargs)]
        if kwargs:
            raise TypeError("no weights here")
        return self

    def predict(self, X):
        return np.zeros(len(X))


class TypeErrorAlways(RefusesWeights):
    def fit(self, X, y, **kwargs):
        raise TypeError("always")


# ================================================================ smote_augment


@pytest.mark.parametrize("factor", [10.0, 2.5, 1.5, 1.0, 1.01])
@pytest.mark.parametrize("shuffle", [True, False])
@pytest.mark.parametrize("mode", ["passthrough", "consume", "Consume"])
@pytest.mark.parametrize("weights", [None, "array", "list", "int"])
def test_function_matches_reference_modes_and_paths(factor, shuffle, mode, weights):
    X, y = make_data()
    rng = np.random.RandomState(5)
    sw = {None: None, "array": rng.uniform(0.1, 2.0, size=len(X)),
          "list": list(rng.uniform(0.1, 2.0, size=len(X))),
          "int": rng.randint(0, 4, size=len(X))}[weights]
    kw = dict(factor=factor, shuffle=shuffle, random_state=42, sample_weight=sw,
              sample_weight_mode=mode)
    assert_same_result(smote_augment(X, y, **kw), reference_smote_augment(X, y, **kw))


@pytest.mark.parametrize("kw", [
    dict(k_neighbors=1), dict(k_neighbors=100), dict(extrapolation=0.4),
    dict(extrapolation=-1.0), dict(extrapolation=None), dict(distance_weights=[1.0, 0.0, 5.0]),
    dict(algorithm="brute"), dict(algorithm="kd_tree", n_jobs=2),
    dict(extrapolation=0.6, sample_weight=np.linspace(0, 3, 40)),
])
@pytest.mark.parametrize("y_kind", ["1d", "col", "2d"])
def test_function_matches_reference_options_and_target_shapes(kw, y_kind):
    X, y = make_data(y_kind=y_kind)
    got = smote_augment(X, y, factor=3.0, random_state=1, **kw)
    assert_same_result(got, reference_smote_augment(X, y, factor=3.0, random_state=1, **kw))
    assert got[1].shape == ((120,) if y_kind == "1d" else (120, y.shape[1]))


@pytest.mark.parametrize("x_dtype", [np.float64, np.float32, np.int64, np.int32, np.int8,
                                     np.uint8, np.uint64, np.float16, bool])
@pytest.mark.parametrize("y_kind", ["1d", "int"])
def test_function_matches_reference_dtypes(x_dtype, y_kind):
    X, y = make_data(n=30, x_dtype=x_dtype, y_kind=y_kind)
    for shuffle in (True, False):
        got = smote_augment(X, y, factor=4.0, random_state=3, shuffle=shuffle)
        assert_same_result(got, reference_smote_augment(X, y, factor=4.0, random_state=3,
                                                        shuffle=shuffle))
        assert got[0].dtype == np.float64 and got[1].dtype == np.float64


@pytest.mark.parametrize("layout", ["fortran", "strided", "reversed", "list", "duplicates"])
def test_function_matches_reference_layouts_and_duplicate_rows(layout):
    X, y = make_data(n=25, d=6, y_kind="2d")
    if layout == "fortran":
        X, y = np.asfortranarray(X), np.asfortranarray(y)
    elif layout == "strided":
        X, y = X[:, ::2], y[:, 1:]
    elif layout == "reversed":
        X, y = X[::-1, ::-1], y[::-1]
    elif layout == "list":
        X, y = X.tolist(), y.tolist()
    else:  # zero distances between many rows
        X, y = np.repeat(X[:5], 5, axis=0), np.repeat(y[:5], 5, axis=0)
    kw = dict(factor=3.0, random_state=7, sample_weight=np.arange(25.0))
    assert_same_result(smote_augment(X, y, **kw), reference_smote_augment(X, y, **kw))


def unaligned(a):
    """A copy of `a` one byte off its alignment: the rows are then built by numpy."""
    out = np.ndarray(a.shape, a.dtype, np.empty(a.nbytes + 1, np.uint8).data, offset=1)
    out[...] = a
    return out


# Two rows whose differences leave their integer type (and booleans, which
# numpy will not subtract): each is the other's only neighbour, so every
# synthetic row has these two as parents.
WRAPPING_ROWS = {
    "uint8": np.array([[200, 0], [100, 255]], dtype=np.uint8),
    "int8": np.array([[-100, 120], [100, -128]], dtype=np.int8),
    "int16": np.array([[-30000, 32767], [30000, -32768]], dtype=np.int16),
    "bool": np.array([[True, False], [False, True]]),
}


@pytest.mark.parametrize("name, layout", [("uint8", np.asarray), ("int8", np.asarray),
                                          ("bool", np.asarray), ("int16", np.asarray),
                                          ("int16", unaligned)])
def test_integer_rows_interpolate_between_parents_in_float64(name, layout):
    X = WRAPPING_ROWS[name]
    y = X[:, ::-1].copy()
    X_in, y_in = layout(X), layout(y)
    X_float, y_float = X.astype(np.float64), y.astype(np.float64)

    def between_parents(*arrays):
        for got, parents in zip(arrays, (X, y)):
            assert ((got >= parents.min(axis=0)) & (got <= parents.max(axis=0))).all()

    kw = dict(factor=20.0, random_state=0)
    got = smote_augment(X_in, y_in, **kw)
    between_parents(got[0], got[1])
    assert_same_result(got, smote_augment(X_float, y_float, **kw))
    assert_same_result(got, reference_smote_augment(X_in, y_in, **kw))

    def received(cls, estimator, X, y):
        return cls(estimator, **kw).fit(X, y).estimator_.received_

    got = received(SMOTEAugmentedRegressor, RecordingRegressor(), X_in, y_in)
    between_parents(got[0], got[1])
    assert_same_result(got, received(SMOTEAugmentedRegressor, RecordingRegressor(), X_float, y_float))

    labels = np.array([0, 0, 1, 1])  # each class holds both parents
    got = received(SMOTEAugmentedClassifier, RecordingClassifier(), layout(np.vstack([X, X])), labels)
    between_parents(got[0])
    assert_same_result(got, received(SMOTEAugmentedClassifier, RecordingClassifier(),
                                     np.vstack([X_float, X_float]), labels))
    assert_same_result(got, reference_smote_classifier_set(layout(np.vstack([X, X])), labels, **kw))


def test_synthetic_rows_lie_between_parents_with_matching_targets():
    # Points on a line with y = 3x: every synthetic row stays on the line,
    # inside the range of the data, and its target keeps y = 3x.
    x = np.arange(0.0, 50.0, 2.5)
    X, y = np.column_stack([x, -x]), 3.0 * x
    X_aug, y_aug, _ = smote_augment(X, y, factor=5.0, k_neighbors=2, random_state=0,
                                    shuffle=False)
    assert_same_array(X_aug[:20], X)
    synth = X_aug[20:]
    assert synth.shape == (80, 2)
    np.testing.assert_allclose(synth[:, 1], -synth[:, 0])
    np.testing.assert_allclose(y_aug[20:], 3.0 * synth[:, 0])
    # With k_neighbors 2 a partner is at most two steps (5.0) away.
    assert synth[:, 0].min() >= 0.0 and synth[:, 0].max() <= x.max()


def test_passthrough_weights_of_synthetic_rows_follow_clipped_factor():
    X, y = make_data(n=10)
    sw = np.arange(1.0, 11.0)
    X_aug, _, w = smote_augment(X, y, factor=101.0, extrapolation=0.4, random_state=0,
                                shuffle=False, sample_weight=sw)
    assert_same_array(w[:10], sw)
    # Every synthetic weight lies between two input weights (clipped alpha).
    assert w[10:].min() >= 1.0 and w[10:].max() <= 10.0
    # Some rows were placed beyond a parent and took that parent's weight exactly.
    assert np.isin(w[10:], sw).sum() > 0


@pytest.mark.parametrize("n, factor, expected", [
    (5, 1.5, 2), (3, 1.5, 2), (20, 10.0, 180), (3, 1.1, 0), (10, 1.04, 0),
])
def test_synthetic_row_count_rounds_half_to_even(n, factor, expected):
    X, y = make_data(n=n)
    X_aug = smote_augment(X, y, factor=factor, random_state=0)[0]
    assert X_aug.shape[0] == n + expected


@pytest.mark.parametrize("kw", [
    dict(factor=1.0, shuffle=False),
    dict(factor=1.04),                    # rounds to no synthetic row
    dict(factor=1.0, shuffle=False, sample_weight_mode="consume", sample_weight=[1, 2]),
])
def test_unshuffled_return_draws_nothing_and_hands_back_input(kw):
    X, y = make_data(n=10)
    # No generator is made on these paths, so a bad random_state is not seen.
    X_out, y_out, w = smote_augment(X, y, random_state="not a seed", **kw)
    assert X_out is X
    assert np.shares_memory(y_out, y) and y_out.shape == (10,)
    if "sample_weight" in kw:
        assert_same_array(w, np.ones(10))  # "consume" early paths do not test weights
    else:
        assert w is None


def test_too_few_rows_warns_and_returns_input():
    X, y = make_data(n=1)
    with pytest.warns(UserWarning, match="Not enough samples") as record:
        X_out, y_out, w = smote_augment(X, y, factor=2.0, random_state="not a seed")
    assert str(record[0].message) == TOO_FEW_ROWS_MSG
    assert X_out is X and w is None
    with pytest.warns(UserWarning, match="Not enough samples"):
        smote_augment(*make_data(n=10), factor=2.0, k_neighbors=0)
    # factor 1.0 with shuffling: a permutation, no neighbour search, no warning.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert smote_augment(X, y, factor=1.0, random_state=0)[0].shape == (1, 3)


def test_random_state_object_continues_its_stream():
    X, y = make_data()
    ours, theirs = np.random.RandomState(11), np.random.RandomState(11)
    sw = np.linspace(0.5, 2.0, 40)
    for kw in (dict(factor=3.0), dict(factor=1.0), dict(factor=2.5, sample_weight=sw,
                                                          sample_weight_mode="consume")):
        assert_same_result(smote_augment(X, y, random_state=ours, **kw),
                           reference_smote_augment(X, y, random_state=theirs, **kw))
        assert_same_state(ours, theirs)
    first = smote_augment(X, y, factor=2.0, random_state=ours)[0]
    assert not np.array_equal(first, smote_augment(X, y, factor=2.0, random_state=ours)[0])


def test_none_random_state_uses_global_generator():
    X, y = make_data()
    np.random.seed(99)
    got = smote_augment(X, y, factor=2.0)
    np.random.seed(99)
    assert_same_result(got, reference_smote_augment(X, y, factor=2.0))


@pytest.mark.parametrize("kw, error, message", [
    (dict(factor=0.5), ValueError, "factor must be >= 1.0 for SMOTE augmentation, got 0.5"),
    (dict(sample_weight_mode=None), ValueError, MODE_MSG),
    (dict(sample_weight_mode="weights"), ValueError, MODE_MSG),
    (dict(distance_weights=[1.0, 2.0]), ValueError, "distance_weights must have shape (3,), got (2,)"),
    (dict(sample_weight_mode="consume", sample_weight=np.ones(39)), ValueError,
     "sample_weight should have shape (40,), got (39,)"),
    (dict(sample_weight_mode="consume", sample_weight=np.r_[-1.0, np.ones(39)]), ValueError,
     "sample_weight must be non-negative"),
    (dict(sample_weight_mode="consume", sample_weight=np.zeros(40)), ValueError, SUM_MSG),
    (dict(sample_weight_mode="consume", sample_weight=np.r_[np.nan, np.ones(39)]), ValueError,
     SUM_MSG),
    (dict(factor=float("nan")), ValueError, "cannot convert float NaN to integer"),
    (dict(factor=float("inf")), OverflowError, "cannot convert float infinity to integer"),
    (dict(random_state="seed"), ValueError, "'seed' cannot be used to seed"),
])
def test_function_errors(kw, error, message):
    X, y = make_data()
    with pytest.raises(error) as exc:
        smote_augment(X, y, **{"factor": 2.0, **kw})
    assert message in str(exc.value)


@pytest.mark.parametrize("bad", ["nan-X", "inf-X", "nan-y", "short-y", "algorithm"])
def test_function_passes_on_scikit_learn_errors(bad):
    X, y = make_data()
    kw = {}
    if bad == "nan-X":
        X[3, 1] = np.nan
    elif bad == "inf-X":
        X[0, 0] = np.inf
    elif bad == "nan-y":
        y[5] = np.nan
    elif bad == "short-y":
        y = y[:-1]
    else:
        kw = dict(algorithm="no such tree")
    with pytest.raises(ValueError) as ours:
        smote_augment(X, y, factor=2.0, random_state=0, **kw)
    with pytest.raises(ValueError) as theirs:
        reference_smote_augment(X, y, factor=2.0, random_state=0, **kw)
    assert str(ours.value) == str(theirs.value)


def test_function_signature():
    params = inspect.signature(smote_augment).parameters
    assert [(p.name, p.kind.name, p.default) for p in params.values()][2:] == [
        ("factor", "POSITIONAL_OR_KEYWORD", 10.0), ("k_neighbors", "POSITIONAL_OR_KEYWORD", 5),
        ("random_state", "POSITIONAL_OR_KEYWORD", None),
        ("distance_weights", "POSITIONAL_OR_KEYWORD", None),
        ("shuffle", "POSITIONAL_OR_KEYWORD", True), ("algorithm", "POSITIONAL_OR_KEYWORD", "auto"),
        ("n_jobs", "POSITIONAL_OR_KEYWORD", None), ("extrapolation", "POSITIONAL_OR_KEYWORD", 0.0),
        ("sample_weight", "KEYWORD_ONLY", None),
        ("sample_weight_mode", "KEYWORD_ONLY", "passthrough"),
    ]
    assert smote_augment.__module__ == "tavlo.augmentation._smote_augmentation"


# ================================================================ both classes


CLASSES = [SMOTEAugmentedRegressor, SMOTEAugmentedClassifier]


def test_classes_frame():
    assert list(SMOTEAugmentedRegressor._parameter_constraints) == [
        "estimator", "factor", "k_neighbors", "distance_weights", "random_state", "shuffle",
        "algorithm", "n_jobs", "extrapolation", "sample_weight_mode", "store_augmented"]
    assert list(SMOTEAugmentedClassifier._parameter_constraints) == [
        "estimator", "factor", "k_neighbors", "random_state", "shuffle", "algorithm", "n_jobs",
        "extrapolation", "sample_weight_mode", "store_augmented"]
    for cls in CLASSES:
        assert list(inspect.signature(cls).parameters) == list(cls._parameter_constraints)
        assert cls.__bases__[:2] == (UnwrapMetaEstimatorMixin, BaseEstimator)
        assert cls.__module__ == module.__name__
    assert SMOTEAugmentedRegressor(Ridge()).factor == 10.0
    assert SMOTEAugmentedClassifier(Ridge()).factor == 2.0
    assert is_regressor(SMOTEAugmentedRegressor(Ridge()))
    assert is_classifier(SMOTEAugmentedClassifier(LogisticRegression()))
    assert hasattr(SMOTEAugmentedClassifier(Ridge()), "set_fit_request")
    assert hasattr(SMOTEAugmentedRegressor(Ridge()), "set_fit_request")


@pytest.mark.parametrize("cls", CLASSES)
def test_clone_pickle_and_unwrap(cls):
    X, y = make_data()
    if cls is SMOTEAugmentedClassifier:
        y = (y > 0).astype(int)
    inner = Ridge() if cls is SMOTEAugmentedRegressor else LogisticRegression()
    model = cls(inner, factor=3.0, random_state=0).fit(X, y)
    assert clone(model).get_params()["factor"] == 3.0
    restored = pickle.loads(pickle.dumps(model))
    assert_same_array(restored.predict(X), model.predict(X))
    assert model.unwrap() is model.estimator_ and model.estimator_ is not inner


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("estimator, message", [
    (None, "estimator None does not have a 'fit' method"),
    (type("OnlyFit", (), {"fit": None, "__str__": lambda s: "OnlyFit()"})(),
     "estimator OnlyFit() does not have a 'predict' method"),
])
def test_estimator_check(cls, estimator, message):
    X, y = make_data()
    model = cls(estimator)
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        model.fit(X, (y > 0).astype(int))
    assert not hasattr(model, "n_features_in_")


@pytest.mark.parametrize("cls", CLASSES)
def test_predict_checks(cls):
    X, y = make_data()
    model = cls(Ridge(), factor=2.0, random_state=0)
    with pytest.raises(NotFittedError):
        model.predict(X)
    model.fit(X, (y > 0).astype(int))
    with pytest.raises(ValueError) as exc:
        model.predict(np.ones((2, 4)))
    assert str(exc.value) == "X has 4 features, but this estimator was fitted with 3 features"


@pytest.mark.parametrize("cls", CLASSES)
def test_factor_below_one_after_n_features_in(cls):
    X, y = make_data()
    model = cls(Ridge(), factor=0.5)
    with pytest.raises(ValueError, match="factor must be >= 1.0 for SMOTE augmentation"):
        model.fit(X, (y > 0).astype(int))
    assert model.n_features_in_ == 3


@pytest.mark.parametrize("cls", CLASSES)
def test_nonfinite_features_meet_scikit_learns_error(cls):
    X, y = make_data()
    X[2, 2] = np.inf
    with pytest.raises(ValueError, match="infinity"):
        cls(Ridge()).fit(X, (y > 0).astype(int))


@pytest.mark.parametrize("cls", CLASSES)
def test_no_retry_after_a_call_without_weights(cls):
    # The inner fit is retried without weights only after a weighted call.
    X, y = make_data()
    with pytest.raises(TypeError, match="always"):
        cls(TypeErrorAlways(), factor=2.0, random_state=0).fit(X, (y > 0).astype(int))


# ================================================================ regressor


def reference_regressor_set(X, y, sample_weight=None, *, shuffle=True, random_state=None, **kw):
    """What SMOTEAugmentedRegressor.fit hands to its inner fit."""
    rng = check_random_state_(random_state)
    X_aug, y_aug, sw_aug = reference_smote_augment(
        X, y.reshape(-1, 1) if y.ndim == 1 else y, random_state=rng, shuffle=False,
        sample_weight=sample_weight, **kw)
    if shuffle:
        indices = np.arange(X_aug.shape[0])
        rng.shuffle(indices)
        X_aug, y_aug = X_aug[indices], y_aug[indices]
        sw_aug = None if sw_aug is None else sw_aug[indices]
    return X_aug, y_aug.ravel() if y.ndim == 1 else y_aug, sw_aug


def check_random_state_(seed):
    from sklearn.utils import check_random_state
    return check_random_state(seed)


@pytest.mark.parametrize("kw", [
    dict(), dict(shuffle=False), dict(factor=1.0), dict(factor=1.0, shuffle=False),
    dict(sample_weight_mode="consume"), dict(weights=True),
    dict(weights=True, sample_weight_mode="CONSUME", factor=2.5),
    dict(weights=True, extrapolation=0.5, distance_weights=[2.0, 1.0, 0.5], k_neighbors=2),
])
@pytest.mark.parametrize("y_kind", ["1d", "col", "2d"])
def test_regressor_matches_reference(kw, y_kind):
    X, y = make_data(y_kind=y_kind)
    kw = dict(kw)
    sw = np.linspace(0.5, 1.5, 40) if kw.pop("weights", False) else None
    model = SMOTEAugmentedRegressor(RecordingRegressor(), random_state=4, store_augmented=True,
                                    **kw).fit(X, y, sample_weight=sw)
    want = reference_regressor_set(X, y, sw, random_state=4, **kw)
    assert_same_result(model.estimator_.received_, want)
    assert model.augmented_X_ is model.estimator_.received_[0]
    assert model.augmented_y_ is model.estimator_.received_[1]
    n_rows = want[0].shape[0]
    assert (model.n_samples_, model.n_features_in_, model.n_synthetic_) == (40, 3, n_rows - 40)
    assert model._y_was_1d is (y_kind == "1d")
    assert model.n_outputs_ == (3 if y_kind == "2d" else 1)


def test_regressor_random_state_object_is_its_generator():
    X, y = make_data()
    rs, twin = np.random.RandomState(3), np.random.RandomState(3)
    model = SMOTEAugmentedRegressor(RecordingRegressor(), factor=2.0, random_state=rs)
    first = model.fit(X, y).estimator_.received_
    assert model.random_state_ is rs
    assert_same_result(first, reference_regressor_set(X, y, factor=2.0, random_state=twin))
    second = model.fit(X, y).estimator_.received_
    assert_same_result(second, reference_regressor_set(X, y, factor=2.0, random_state=twin))
    assert not np.array_equal(first[0], second[0])
    # An integer seed gives the same training set on every fit.
    seeded = SMOTEAugmentedRegressor(RecordingRegressor(), factor=2.0, random_state=8)
    assert_same_result(seeded.fit(X, y).estimator_.received_, seeded.fit(X, y).estimator_.received_)


def test_regressor_unshuffled_factor_one_keeps_validated_input():
    X, y = make_data()
    model = SMOTEAugmentedRegressor(Ridge(), factor=1.0, shuffle=False, store_augmented=True)
    model.fit(X, y)
    assert model.augmented_X_ is X and model.n_synthetic_ == 0


def test_regressor_single_row_warns_and_fits_on_it():
    X, y = make_data(n=1)
    with pytest.warns(UserWarning, match="Not enough samples"):
        model = SMOTEAugmentedRegressor(RecordingRegressor(), factor=3.0).fit(X, y)
    assert model.n_synthetic_ == 0 and model.estimator_.received_[0].shape == (1, 3)


def test_regressor_consume_without_weights_retries_unweighted():
    # "consume" returns weights of 1.0 even without caller weights; a fit
    # that refuses them is called again without.
    X, y = make_data()
    model = SMOTEAugmentedRegressor(RefusesWeights(), factor=2.0, sample_weight_mode="consume",
                                    random_state=0).fit(X, y)
    assert model.estimator_.calls_ == [["sample_weight"], []]


@pytest.mark.parametrize("args, error", [
    ((None,), InvalidParameterError),                       # y None: the fit wrapper
    ((np.ones(40), "weights"), InvalidParameterError),       # weights neither array-like nor None
])
def test_regressor_fit_parameter_validation(args, error):
    X, _ = make_data()
    with pytest.raises(error):
        SMOTEAugmentedRegressor(Ridge()).fit(X, *args)


def test_regressor_sparse_input_passes_wrapper_and_is_refused():
    X, y = make_data()
    with pytest.raises(TypeError, match="[Ss]parse"):
        SMOTEAugmentedRegressor(Ridge()).fit(sp.csr_matrix(X), y)


def test_regressor_error_inside_augment_leaves_earlier_attributes():
    X, y = make_data()
    model = SMOTEAugmentedRegressor(Ridge(), factor=3.0, sample_weight_mode="bad")
    with pytest.raises(ValueError, match="sample_weight_mode"):
        model.fit(X, y)
    assert (model.n_samples_, model.n_features_in_, model.n_outputs_) == (40, 3, 1)
    assert not hasattr(model, "estimator_")


# ================================================================ classifier


def labels(n, kind, n_classes=3, seed=0):
    codes = np.random.RandomState(seed).randint(0, n_classes, size=n)
    if kind == "int":
        return codes * 7 - 3
    if kind == "str":
        return np.array(["alpha", "b", "gamma", "d", "e"][:n_classes])[codes]
    if kind == "float":
        return codes / 4.0 - 0.25
    if kind == "object":
        return np.array(["x", "yy", "zzz", "w", "v"][:n_classes], dtype=object)[codes]


def fit_classifier(X, y, sw=None, **kw):
    model = SMOTEAugmentedClassifier(RecordingClassifier(), store_augmented=True, **kw)
    return model.fit(X, y, sample_weight=sw)


@pytest.mark.parametrize("kw", [
    dict(), dict(shuffle=False), dict(factor=4.0), dict(factor=1.0), dict(factor=1.0, shuffle=False),
    dict(factor=1.01), dict(k_neighbors=50), dict(k_neighbors=1, extrapolation=0.5),
    dict(weights=True), dict(weights=True, sample_weight_mode="consume"),
    dict(weights=True, sample_weight_mode="Consume", factor=3.0),
    dict(weights=True, shuffle=False), dict(algorithm="ball_tree"),
])
@pytest.mark.parametrize("label_kind", ["int", "str", "float", "object"])
def test_classifier_matches_reference(kw, label_kind):
    X, _ = make_data(n=45)
    y = labels(45, label_kind)
    kw = dict(kw)
    sw = np.random.RandomState(2).uniform(0.1, 3.0, size=45) if kw.pop("weights", False) else None
    model = fit_classifier(X, y, sw, random_state=9, **kw)
    want = reference_smote_classifier_set(X, y, sw, random_state=9, **kw)
    assert_same_result(model.estimator_.received_, want)
    assert model.augmented_X_ is model.estimator_.received_[0]


@pytest.mark.parametrize("x_dtype", [np.float32, np.int64, np.int8, np.uint8, np.float16, bool])
def test_classifier_matches_reference_dtypes(x_dtype):
    X, _ = make_data(n=30, x_dtype=x_dtype)
    y = labels(30, "int")
    assert_same_result(fit_classifier(X, y, random_state=1, factor=3.0).estimator_.received_,
                       reference_smote_classifier_set(X, y, random_state=1, factor=3.0))


def test_classifier_many_classes_and_duplicate_rows():
    rng = np.random.RandomState(0)
    X = np.repeat(rng.normal(size=(100, 4)), 2, axis=0)  # zero distances
    y = rng.randint(0, 25, size=200)
    assert_same_result(fit_classifier(X, y, random_state=2, factor=2.5).estimator_.received_,
                       reference_smote_classifier_set(X, y, random_state=2, factor=2.5))


@pytest.mark.parametrize("sizes, factor, quotas", [
    ((5, 5), 1.5, [3, 2]),
    ((2, 2), 1.25, [1, 0]),
    ((3, 3, 4), 1.2, [1, 1, 0]),
    ((2, 6, 6, 6), 1.1, [0, 0, 1, 1]),   # no quota below 0: two rows, as asked
    ((1, 9), 2.0, [0, 9]),               # a one-row class makes none of its quota
    ((3, 1, 1, 1, 1, 1, 1, 1), 1.5, [2, 0, 0, 0, 0, 0, 0, 0]),
])
def test_classifier_quotas(sizes, factor, quotas):
    y = np.repeat(np.arange(len(sizes)), sizes)
    X = np.random.RandomState(0).normal(size=(len(y), 2))
    model = fit_classifier(X, y, factor=factor, shuffle=False, random_state=0)
    made = model.augmented_y_[len(y):]
    assert [int(np.sum(made == c)) for c in range(len(sizes))] == quotas


def test_quota_correction_never_goes_below_zero():
    rng = np.random.RandomState(4)
    for case in range(400):
        counts = list(rng.randint(1, 12, size=rng.randint(2, 9)))
        total = int(round(sum(counts) * (rng.uniform(1.0, 1.6) - 1.0)))
        if total == 0:
            continue
        quotas = reference_class_quotas(total, counts)
        assert sum(quotas) == total and min(quotas) >= 0
        if case % 20:
            continue  # the classifier itself on a share of the cases (a neighbour search each)
        y = np.repeat(np.arange(len(counts)), counts)
        X = rng.normal(size=(len(y), 2))
        factor = 1.0 + total / len(y)
        model = fit_classifier(X, y, factor=factor, shuffle=False, random_state=0)
        made = model.augmented_y_[len(y):]
        expected = [q if n > 1 else 0 for q, n in zip(quotas, counts)]
        assert [int(np.sum(made == c)) for c in range(len(counts))] == expected


def test_classifier_synthetic_rows_stay_within_their_class():
    rng = np.random.RandomState(1)
    centres = np.array([[0.0, 0.0], [100.0, 0.0], [0.0, 100.0]])
    y = np.repeat(["a", "b", "c"], 20)
    X = centres[np.repeat([0, 1, 2], 20)] + rng.uniform(-1, 1, size=(60, 2))
    model = fit_classifier(X, y, factor=5.0, random_state=0)
    X_aug, y_aug = model.augmented_X_, model.augmented_y_
    for label, centre in zip("abc", centres):
        rows = X_aug[y_aug == label]
        assert len(rows) == 100
        assert np.abs(rows - centre).max() <= 1.0


def test_classifier_empty_quota_keeps_callers_weights_without_draw():
    # 10 rows at factor 1.04: no synthetic row; the caller's weights reach the
    # inner fit, with no draw and no permutation.
    X, _ = make_data(n=10)
    y, sw = labels(10, "int"), np.arange(10.0)
    rs = np.random.RandomState(0)
    before = np.random.RandomState(0)
    model = fit_classifier(X, y, sw, factor=1.04, random_state=rs)
    X_in, y_in, w_in = model.estimator_.received_
    assert X_in is X and w_in is sw
    assert_same_array(y_in, y)
    assert_same_state(rs, before)
    # A fit that refuses the weights is retried without them.
    refused = SMOTEAugmentedClassifier(RefusesWeights(), factor=1.04).fit(X, y, sample_weight=sw)
    assert refused.estimator_.calls_ == [["sample_weight"], []]


@pytest.mark.parametrize("mode", ["consume ", "weights", None, "pass-through"])
def test_classifier_unknown_mode_raises_before_any_draw(mode):
    X, _ = make_data()
    y = labels(40, "int")
    rs, before = np.random.RandomState(5), np.random.RandomState(5)
    model = SMOTEAugmentedClassifier(Ridge(), sample_weight_mode=mode, random_state=rs)
    with pytest.raises(ValueError) as exc:
        model.fit(X, y, sample_weight=np.ones(40))
    assert str(exc.value) == MODE_MSG
    assert_same_state(rs, before)


def test_classifier_mode_in_capitals_behaves_as_lower_case():
    X, _ = make_data()
    y, sw = labels(40, "str"), np.linspace(0.0, 2.0, 40)
    for upper, lower in (("CONSUME", "consume"), ("PassThrough", "passthrough")):
        a = fit_classifier(X, y, sw, sample_weight_mode=upper, random_state=3)
        b = fit_classifier(X, y, sw, sample_weight_mode=lower, random_state=3)
        assert_same_result(a.estimator_.received_, b.estimator_.received_)
    # Under "consume", weights steer the draws and the inner fit is unweighted.
    assert a.estimator_.received_[2] is not None and b.estimator_.received_[2] is not None
    consumed = fit_classifier(X, y, sw, sample_weight_mode="Consume", random_state=3)
    assert consumed.estimator_.received_[2] is None


@pytest.mark.parametrize("y, k_neighbors", [([0, 1, 2, 3], 5), ([0, 0, 1, 1], 0)])
def test_classifier_every_class_skipped_keeps_weights_and_permutes(y, k_neighbors):
    # One-row classes, or no neighbour to use: no class makes rows.
    X, _ = make_data(n=4)
    y, sw = np.array(y), [1.0, 2.0, 3.0, 4.0]
    model = fit_classifier(X, y, sw, factor=3.0, random_state=0, k_neighbors=k_neighbors)
    X_in, y_in, w_in = model.estimator_.received_
    perm = np.random.RandomState(0).permutation(4)
    assert_same_array(X_in, X[perm])
    assert_same_array(w_in, np.asarray(sw)[perm])


def test_classifier_absurd_row_count_is_refused():
    X, _ = make_data()
    with pytest.raises(OverflowError, match="synthetic rows"):
        SMOTEAugmentedClassifier(Ridge(), factor=1e20).fit(X, labels(40, "int"))


def test_classifier_consume_zero_weight_class_raises():
    X, _ = make_data(n=20)
    y = np.repeat([0, 1], 10)
    sw = np.r_[np.zeros(10), np.ones(10)]
    with pytest.raises(ValueError, match=SUM_MSG):
        fit_classifier(X, y, sw, sample_weight_mode="consume")
    # The class of zero weights never reaches its draw when it is skipped.
    y_single = np.r_[0, np.ones(19, dtype=int)]
    sw_single = np.r_[0.0, np.ones(19)]
    fit_classifier(X, y_single, sw_single, sample_weight_mode="consume", random_state=0)


@pytest.mark.parametrize("weights", ["short", "long", "negative"])
def test_classifier_weights_of_wrong_shape_or_sign(weights):
    X, _ = make_data()
    y = labels(40, "int")
    sw = {"short": np.ones(30), "long": np.ones(50), "negative": np.r_[-1.0, np.ones(39)]}[weights]
    for mode in ("passthrough", "consume"):
        try:
            reference_smote_classifier_set(X, y, sw, random_state=0, sample_weight_mode=mode)
        except Exception as exc:  # numpy's own error, whatever the formulation raises
            with pytest.raises(type(exc)) as ours:
                fit_classifier(X, y, sw, random_state=0, sample_weight_mode=mode)
            assert str(ours.value) == str(exc)


def test_classifier_random_state_object_continues_across_fits():
    X, _ = make_data()
    y = labels(40, "int")
    rs, twin = np.random.RandomState(6), np.random.RandomState(6)
    model = SMOTEAugmentedClassifier(RecordingClassifier(), random_state=rs)
    for _ in range(2):
        assert_same_result(model.fit(X, y).estimator_.received_,
                           reference_smote_classifier_set(X, y, random_state=twin))
    assert_same_state(rs, twin)
    assert not hasattr(model, "random_state_")


def test_classifier_predicts_with_inner_estimator():
    X, _ = make_data(n=60)
    y = labels(60, "str")
    model = SMOTEAugmentedClassifier(LogisticRegression(), random_state=0).fit(X, y)
    assert_same_array(model.predict(X), model.estimator_.predict(X))
    assert set(model.predict(X)) <= set(y)
