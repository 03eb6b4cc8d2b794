"""VotingRegressor: construction, fit, adopted members, member predictions,
scale_func and the weighted mean and spread.

The numeric results are held against the numpy formulation
(tests/numpy_reference.py) bit for bit.
"""

import inspect
import numbers
import pickle
import typing
import warnings
from typing import Callable, List, Optional, Tuple, Union

import numpy as np
import pandas as pd
import pytest
import sklearn.ensemble
from sklearn.base import BaseEstimator, RegressorMixin, clone
from sklearn.dummy import DummyClassifier, DummyRegressor
from sklearn.exceptions import DataConversionWarning, NotFittedError
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.utils._param_validation import InvalidParameterError
from threadpoolctl import threadpool_limits

import tavlo.ensemble._voting as voting_module
from numpy_reference import (
    assert_same_array,
    reference_voting_predict,
    reference_voting_raw,
    reference_voting_statistics,
)
from tavlo.ensemble import VotingRegressor

# ---------------------------------------------------------------- helpers


class Fixed(RegressorMixin, BaseEstimator):
    """A fitted member that answers `value` for every row, shaped by `shape`
    ("1d", "col" for (n, 1), an integer k for (n, k), or a callable of n),
    and records every call of predict in the shared `calls`."""

    calls = []

    def __init__(self, value=0.0, shape="1d", tag=None):
        self.value = value
        self.shape = shape
        self.tag = tag

    def fit(self, X, y):
        self.fitted_ = True
        return self

    def predict(self, X, **params):
        Fixed.calls.append((self.tag, X, params))
        n = len(X)
        if callable(self.shape):
            return self.shape(n)
        if self.shape == "1d":
            return np.full(n, self.value, dtype=float)
        if self.shape == "col":
            return np.full((n, 1), self.value, dtype=float)
        return np.full((n, self.shape), self.value, dtype=float) + np.arange(self.shape)


def member(value=0.0, shape="1d", tag=None):
    return Fixed(value, shape, tag).fit(None, None)


def fixed(*values, shape="1d"):
    return [(f"m{i}", member(v, shape, tag=i)) for i, v in enumerate(values)]


def adopted(estimators, **kwargs):
    return VotingRegressor(estimators, **kwargs).assume_fitted()


@pytest.fixture(autouse=True)
def clear_calls():
    Fixed.calls.clear()


class NumpyWithoutFormulation:
    """numpy as the module sees it, minus the functions of the numpy
    formulation: what runs under it was computed natively."""

    def __getattr__(self, name):
        if name in ("average", "var", "stack", "transpose", "sqrt"):
            raise AssertionError(f"numpy.{name} called")
        return getattr(np, name)


@pytest.fixture
def native_only(monkeypatch):
    monkeypatch.setattr(voting_module, "np", NumpyWithoutFormulation())


@pytest.fixture
def data():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(40, 3))
    y = X @ np.array([1.0, -2.0, 0.5]) + rng.normal(scale=0.1, size=40)
    return X, y


X5 = np.arange(10.0).reshape(5, 2)


# ---------------------------------------------------------------- module and class


def test_module_binds_the_specified_names_in_order():
    names = [k for k in vars(voting_module) if not k.startswith("__")]
    assert names == ["Real", "Callable", "List", "Optional", "Tuple", "Union", "np",
                     "is_regressor", "_BaseVotingRegressor", "validate_params", "FLOAT_DTYPES",
                     "check_array", "check_is_fitted", "VotingRegressor"]
    assert voting_module.Real is numbers.Real
    assert voting_module.Union is typing.Union
    assert voting_module._BaseVotingRegressor is sklearn.ensemble.VotingRegressor
    assert VotingRegressor is not sklearn.ensemble.VotingRegressor
    assert not hasattr(voting_module, "__all__")


def test_class_derives_from_sklearn_voting_regressor_only():
    base = sklearn.ensemble.VotingRegressor
    assert VotingRegressor.__bases__ == (base,)
    assert type(VotingRegressor) is type(base)
    assert VotingRegressor.__module__ == "tavlo.ensemble._voting"
    own = [k for k in vars(VotingRegressor) if not k.startswith("__") or k == "__init__"]
    assert own[:7] == ["__init__", "fit", "assume_fitted", "add_models",
                       "_compute_weighted_statistics", "predict_raw", "predict"]
    assert "_parameter_constraints" not in vars(VotingRegressor)


def test_signatures_and_evaluated_annotations():
    P = inspect.Parameter
    sig = inspect.signature(VotingRegressor.__init__)
    assert [(p.name, p.kind, p.default) for p in sig.parameters.values()] == [
        ("self", P.POSITIONAL_OR_KEYWORD, P.empty),
        ("estimators", P.POSITIONAL_OR_KEYWORD, P.empty),
        ("weights", P.KEYWORD_ONLY, None),
        ("n_jobs", P.KEYWORD_ONLY, None),
        ("verbose", P.KEYWORD_ONLY, False),
    ]
    members = List[Tuple[str, object]]
    stats = Union[np.ndarray, Tuple[np.ndarray, np.ndarray]]
    rows = Union[np.ndarray, List]
    assert VotingRegressor.__init__.__annotations__ == {
        "estimators": members, "weights": Optional[Union[List[numbers.Real], np.ndarray]],
        "n_jobs": Optional[int], "verbose": bool}
    assert VotingRegressor.fit.__annotations__ == {}
    assert str(inspect.signature(VotingRegressor.fit)) == "(self, X, y, **fit_params)"
    assert VotingRegressor.assume_fitted.__annotations__ == {"return": "VotingRegressor"}
    assert VotingRegressor.add_models.__annotations__ == {"estimators": members,
                                                          "return": "VotingRegressor"}
    assert VotingRegressor._compute_weighted_statistics.__annotations__ == {
        "predictions": np.ndarray, "return_std": bool, "return": stats}
    assert VotingRegressor.predict_raw.__annotations__ == {"X": rows, "return": np.ndarray}
    assert VotingRegressor.predict.__annotations__ == {
        "X": rows, "return_std": bool,
        "scale_func": Optional[Callable[[np.ndarray], np.ndarray]], "return": stats}
    sig = inspect.signature(VotingRegressor.predict)
    assert list(sig.parameters) == ["self", "X", "return_std", "scale_func", "predict_params"]
    assert sig.parameters["return_std"].default is False
    assert sig.parameters["scale_func"].default is None


# ---------------------------------------------------------------- construction


def test_constructor_stores_the_arguments_unchanged():
    estimators = [("lr", LinearRegression())]
    v = VotingRegressor(estimators)
    assert v.estimators is estimators
    assert (v.weights, v.n_jobs, v.verbose) == (None, None, False)
    assert sorted(v.get_params(deep=False)) == ["estimators", "n_jobs", "verbose", "weights"]
    weights = np.array([2.0])
    v = VotingRegressor(estimators=estimators, weights=weights, n_jobs=2, verbose=True)
    assert v.weights is weights and v.n_jobs == 2 and v.verbose is True


@pytest.mark.parametrize("kwargs, name", [
    (dict(estimators=(("lr", LinearRegression()),)), "estimators"),
    (dict(estimators=[], n_jobs=2.0), "n_jobs"),
    (dict(estimators=[], weights=3), "weights"),
    (dict(estimators=[], verbose="yes"), "verbose"),
])
def test_constructor_refuses_arguments_outside_their_constraints(kwargs, name):
    with pytest.raises(InvalidParameterError,
                       match=f"The '{name}' parameter of VotingRegressor.__init__ must be"):
        VotingRegressor(**kwargs)


@pytest.mark.parametrize("estimators, weights", [
    ([], None), ([1, "not a pair"], [1.0, 2.0, 3.0]), ([("a", Ridge())], np.ones(5)),
])
def test_constructor_tests_kinds_only(estimators, weights):
    assert VotingRegressor(estimators, weights=weights).weights is weights


def test_constructor_binding_errors():
    with pytest.raises(TypeError):
        VotingRegressor()
    with pytest.raises(TypeError):
        VotingRegressor([("a", Ridge())], [1.0])


# ---------------------------------------------------------------- fit


@pytest.mark.parametrize("y_shape, n_outputs", [((40,), 1), ((40, 1), 1)])
def test_fit_records_n_outputs(data, y_shape, n_outputs):
    X, y = data
    v = VotingRegressor([("lr", LinearRegression()), ("r", Ridge())])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DataConversionWarning)
        assert v.fit(X, y.reshape(y_shape)) is v
    assert v.n_outputs_ == n_outputs
    assert [type(e) for e in v.estimators_] == [LinearRegression, Ridge]
    assert_same_array(v.predict(X), np.mean([e.predict(X) for e in v.estimators_], axis=0))


def test_failed_first_fit_leaves_no_n_outputs(data):
    X, y = data
    v = VotingRegressor([("lr", LinearRegression())])
    with pytest.raises(ValueError, match="y should be a 1d array"):
        v.fit(X, np.c_[y, y, y])
    assert not hasattr(v, "n_outputs_")
    with pytest.raises(NotFittedError):
        v.predict(X)


def test_failed_later_fit_restores_n_outputs(data):
    X, y = data
    v = VotingRegressor([("lr", LinearRegression())]).fit(X, y)
    members = v.estimators_
    with pytest.raises(ValueError, match="y should be a 1d array"):
        v.fit(X, np.c_[y, y, y])
    assert v.n_outputs_ == 1 and v.estimators_ is members


@pytest.mark.parametrize("y, error", [(list(range(40)), AttributeError),
                                      (np.float64(1.0), IndexError)])
def test_fit_needs_y_with_a_shape(data, y, error):
    v = VotingRegressor([("lr", LinearRegression())])
    with pytest.raises(error):
        v.fit(data[0], y)
    assert not hasattr(v, "n_outputs_")


class WeightRecorder(Ridge):
    def fit(self, X, y, sample_weight=None):
        type(self).seen = sample_weight
        return super().fit(X, y, sample_weight=sample_weight)


def test_fit_hands_keywords_to_the_base_class(data):
    X, y = data
    sw = np.linspace(1.0, 2.0, 40)
    VotingRegressor([("w", WeightRecorder())]).fit(X, y, sample_weight=sw)
    assert WeightRecorder.seen is sw
    with pytest.raises(TypeError):
        VotingRegressor([("w", WeightRecorder())]).fit(X, y, sw)


def test_later_fit_replaces_adopted_members(data):
    X, y = data
    own = LinearRegression().fit(X, y)
    v = adopted([("lr", own)])
    assert v.estimators_[0] is own and not hasattr(v, "n_outputs_")
    v.fit(X, y)
    assert v.estimators_[0] is not own and v.n_outputs_ == 1
    assert_same_array(v.predict(X), own.predict(X))


# ---------------------------------------------------------------- predict_raw


@pytest.mark.parametrize("shape, raw_shape, mean_shape", [
    ("1d", (5, 3), (5,)), ("col", (5, 3, 1), (5, 1)), (2, (5, 3, 2), (5, 2)),
])
def test_prediction_layouts(shape, raw_shape, mean_shape, monkeypatch):
    v = adopted(fixed(1.0, 2.0, 6.0, shape=shape))
    with monkeypatch.context() as m:
        m.setattr(voting_module, "np", NumpyWithoutFormulation())
        raw = v.predict_raw(X5)
    want = reference_voting_raw([e for _, e in v.estimators], X5)
    assert raw.shape == raw_shape
    assert_same_array(raw, want)
    assert raw.strides == want.strides  # numpy's stack (and transposed view) layout
    mean, spread = v.predict(X5, return_std=True)
    assert mean.shape == spread.shape == mean_shape
    assert np.all(mean == np.mean(raw, axis=1))


@pytest.mark.parametrize("make", [
    lambda n: np.arange(n, dtype=np.float32),                 # another dtype
    lambda n: list(np.arange(n) * 1.5),                       # not an array
    lambda n: np.arange(3.0 * n).reshape(n, 3)[:, 1],         # a strided view
    lambda n: np.arange(2.0 * n).reshape(2, n).T,             # a transposed 2-D view
    lambda n: np.arange(n, dtype=">f8"),                      # non-native byte order
])
def test_member_answers_of_any_kind_stack_as_numpy_stacks_them(make):
    other = make(5)
    shape = "1d" if np.asarray(other).ndim == 1 else 2
    members = fixed(1.0, shape=shape) + [("odd", member(shape=make))]
    v = adopted(members)
    want = reference_voting_raw([e for _, e in members], X5)
    got = v.predict_raw(X5)
    assert got.dtype == want.dtype
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("shapes", [("1d", 2), ("1d", lambda n: np.zeros(n - 1))])
def test_members_of_differing_shapes_get_numpy_stack_error(shapes):
    v = adopted([(f"m{i}", member(shape=s, tag=i)) for i, s in enumerate(shapes)])
    with pytest.raises(ValueError, match="all input arrays must have the same shape"):
        v.predict_raw(X5)


@pytest.mark.parametrize("answer", [lambda n: 1.0, lambda n: np.zeros((n, 2, 2))])
def test_unsupported_prediction_shape(answer):
    v = adopted([("a", member(shape=answer)), ("b", member())])
    with pytest.raises(ValueError, match=r"^Unsupported estimator prediction shape; "
                                         r"expected 1D or 2D predictions$"):
        v.predict(X5)
    assert len(Fixed.calls) == 2


def test_every_member_called_once_in_order_with_the_validated_array():
    v = adopted(fixed(1.0, 2.0, 3.0))
    X = [[1, 2], [3, 4]]
    v.predict(X, return_std=True, scale_func=lambda p: p, extra=7)
    assert [tag for tag, _, _ in Fixed.calls] == [0, 1, 2]
    first = Fixed.calls[0][1]
    assert type(first) is np.ndarray and first.dtype == np.float64
    assert all(x is first for _, x, _ in Fixed.calls)
    assert all(params == {"extra": 7} for _, _, params in Fixed.calls)


def test_pandas_rows_reach_members_as_the_validated_array():
    frame = pd.DataFrame({"a": [1, 2, 3], "b": [4.0, 5.0, 6.0]})
    adopted(fixed(1.0)).predict(frame)
    received = Fixed.calls[0][1]
    assert type(received) is np.ndarray
    np.testing.assert_array_equal(received, frame.to_numpy(dtype=float))


def test_member_errors_propagate_and_stop_the_walk():
    class Broken(Fixed):
        def predict(self, X, **params):
            raise KeyError("broken member")

    v = adopted([("ok", member(tag=0)), ("bad", Broken().fit(None, None)),
                 ("later", member(tag=2))])
    with pytest.raises(KeyError, match="broken member"):
        v.predict(X5)
    assert [tag for tag, _, _ in Fixed.calls] == [0]
    # A keyword a member does not take is its own TypeError.
    v = adopted([("lr", LinearRegression().fit(X5, [0, 1, 2, 3, 4.0]))])
    with pytest.raises(TypeError):
        v.predict(X5, not_a_keyword=1)


def test_no_members_is_an_index_error():
    v = adopted(fixed(1.0))
    v.estimators_ = []
    with pytest.raises(IndexError):
        v.predict_raw(X5)


def test_unfitted_estimator_is_reported_first():
    v = VotingRegressor(fixed(1.0))
    for call in (lambda: v.predict_raw(X5), lambda: v.predict(X5, scale_func="not callable")):
        with pytest.raises(NotFittedError):
            call()
    assert Fixed.calls == []


def test_rows_refused_by_check_array():
    with pytest.raises(ValueError, match="NaN"):
        adopted(fixed(1.0)).predict([[np.nan, 1.0]])


# ---------------------------------------------------------------- statistics


@pytest.mark.parametrize("values, weights, mean, spread", [
    ((1.0, 3.0), None, 2.0, 1.0),
    ((1.0, 3.0), [3, 1], 1.5, np.sqrt(0.75)),
    ((1.0, 3.0), [2, 2], 2.0, 1.0),
    ((2.0, 4.0, 9.0), None, 5.0, np.sqrt(26 / 3)),
    ((7.0,), None, 7.0, 0.0),
])
def test_weighted_mean_and_population_spread(values, weights, mean, spread):
    v = adopted(fixed(*values), weights=weights)
    got_mean, got_spread = v.predict(X5, return_std=True)
    np.testing.assert_allclose(got_mean, mean, rtol=1e-15)
    np.testing.assert_allclose(got_spread, spread, rtol=1e-15)
    assert_same_array(v.predict(X5), got_mean)


@pytest.mark.parametrize("return_std, pair", [(1, True), (True, True), (None, False),
                                              (0, False), (np.bool_(True), True), ("", False)])
def test_only_the_truth_of_return_std_counts(return_std, pair):
    result = adopted(fixed(1.0, 3.0)).predict(X5, return_std=return_std)
    assert isinstance(result, tuple) is pair


def test_return_std_without_a_truth_value():
    with pytest.raises(ValueError, match="truth value"):
        adopted(fixed(1.0, 3.0)).predict(X5, return_std=np.array([1, 0]))


RNG = np.random.default_rng(7)


@pytest.mark.parametrize("members", [1, 2, 7, 8, 9, 20, 129, 300])
@pytest.mark.parametrize("outputs", [None, 1, 3])
@pytest.mark.parametrize("weights", ["none", "float", "int", "float32", "list"])
@pytest.mark.parametrize("layout", ["rows", "members first"])
def test_statistics_are_numpy_results_bit_for_bit(members, outputs, weights, layout, native_only):
    # Both layouts that predict_raw makes: C-contiguous rows, and the
    # transpose of a stack along axis 0 (numpy sums them in different orders).
    shape = (members, 203) if outputs is None else (members, 203, outputs)
    stack = RNG.standard_normal(shape) * 10.0 ** RNG.integers(-4, 5, shape)
    predictions = np.swapaxes(stack, 0, 1)
    if layout == "rows":
        predictions = np.ascontiguousarray(predictions)
    w = {"none": None, "float": RNG.uniform(0.1, 3.0, members),
         "int": RNG.integers(1, 6, members), "float32": RNG.uniform(0.1, 3, members).astype("f4"),
         "list": list(RNG.uniform(0.1, 3.0, members))}[weights]
    v = VotingRegressor(fixed(*range(members)), weights=w)
    for return_std in (False, True):
        got = v._compute_weighted_statistics(predictions, return_std=return_std)
        want = reference_voting_statistics(predictions, w, return_std)
        if return_std:
            assert type(got) is tuple and len(got) == 2
            assert_same_array(got[0], want[0])
            assert_same_array(got[1], want[1])
        else:
            assert_same_array(got, want)


@pytest.mark.parametrize("shape", [(70_000,), (70_000, 1), (30_000, 3)])
@pytest.mark.parametrize("weights", [None, [1.0, 2.0, 3.0, 0.5, 1.5]])
def test_large_answers_give_numpy_results(shape, weights, native_only):
    # Large enough to be worked on without the GIL.
    answers = [RNG.standard_normal(shape) for _ in range(5)]
    v = adopted([(f"m{i}", member(shape=lambda n, a=a: a)) for i, a in enumerate(answers)],
                weights=weights)
    X = np.zeros((shape[0], 1))
    raw = v.predict_raw(X)
    want = reference_voting_raw([e for _, e in v.estimators], X)
    assert_same_array(raw, want)
    for scale_func in (None, np.ascontiguousarray):
        got = v.predict(X, return_std=True, scale_func=scale_func)
        expected = reference_voting_statistics(want if scale_func is None else scale_func(want),
                                               weights, True)
        assert_same_array(got[0], expected[0])
        assert_same_array(got[1], expected[1])


@pytest.mark.parametrize("rows, members", [(1, 9), (3, 1), (9, 2)])
@pytest.mark.parametrize("outputs", [None, 1, 3])
def test_predict_of_one_row_or_one_member(rows, members, outputs, native_only):
    # Where numpy sees the stack of two-dimensional answers as C-contiguous
    # and sums its members in another order; a few draws, since one row may
    # round alike in both orders.
    shape = (rows,) if outputs is None else (rows, outputs)
    X = np.zeros((rows, 1))
    for _ in range(20):
        answers = [RNG.standard_normal(shape) * 10.0 ** RNG.integers(-4, 5, shape)
                   for _ in range(members)]
        v = adopted([(f"m{i}", member(shape=lambda n, a=a: a)) for i, a in enumerate(answers)],
                    weights=list(RNG.uniform(0.1, 3.0, members)))
        got = v.predict(X, return_std=True)
        want = reference_voting_predict([e for _, e in v.estimators], X, v.weights, True)
        assert_same_array(got[0], want[0])
        assert_same_array(got[1], want[1])


@pytest.mark.parametrize("shape", [(30_001,), (15_001, 3)])
@pytest.mark.parametrize("scale_func", [None, lambda p: p * 0.5, np.ascontiguousarray])
def test_one_thread_and_several_give_the_same_results(shape, scale_func, native_only):
    # Large enough to be split over threads by rows, with a tail of rows
    # that fills no whole group of eight.
    answers = [RNG.standard_normal(shape) * 10.0 ** RNG.integers(-4, 5, shape) for _ in range(20)]
    v = adopted([(f"m{i}", member(shape=lambda n, a=a: a)) for i, a in enumerate(answers)],
                weights=list(RNG.uniform(0.1, 3.0, 20)))
    X = np.zeros((shape[0], 1))

    def run():
        return (v.predict_raw(X),) + v.predict(X, return_std=True, scale_func=scale_func)

    with threadpool_limits(limits=1):
        one = run()
    several = run()
    raw = reference_voting_raw([e for _, e in v.estimators], X)
    want = (raw,) + reference_voting_statistics(raw if scale_func is None else scale_func(raw),
                                                v.weights, True)
    for got_one, got_several, expected in zip(one, several, want):
        assert_same_array(got_one, expected)
        assert_same_array(got_several, expected)


@pytest.mark.parametrize("layout", ["fortran", "strided", "float32"])
def test_statistics_of_other_inputs_are_numpy_results(layout):
    base = RNG.standard_normal((4, 30, 3))
    predictions = {"fortran": np.asfortranarray(base), "strided": base[:, ::2, :],
                   "float32": base.astype(np.float32)}[layout]
    weights = list(np.arange(1.0, 1.0 + predictions.shape[1]))
    v = VotingRegressor(fixed(*range(predictions.shape[1])), weights=weights)
    got = v._compute_weighted_statistics(predictions, return_std=True)
    want = reference_voting_statistics(predictions, weights, True)
    assert_same_array(got[0], want[0])
    assert_same_array(got[1], want[1])


def test_statistics_of_nested_lists():
    predictions = RNG.standard_normal((4, 3)).tolist()
    v = VotingRegressor(fixed(0, 0, 0), weights=[1.0, 2.0, 3.0])
    assert_same_array(v._compute_weighted_statistics(predictions),
                      reference_voting_statistics(predictions, [1.0, 2.0, 3.0]))
    with pytest.raises(AttributeError):  # a list has no shape for the weighted spread
        v._compute_weighted_statistics(predictions, return_std=True)


@pytest.mark.parametrize("bad", [np.inf, -np.inf, np.nan, 1e308])
@pytest.mark.parametrize("weights", [None, [1.0, 2.0, 3.0]])
def test_non_finite_values_give_numpy_results_and_warnings(bad, weights):
    predictions = np.array([[1.0, 2.0, 3.0], [bad, 1e308, -1e308], [0.5, bad, 2.0]])
    v = VotingRegressor(fixed(0, 0, 0), weights=weights)
    with warnings.catch_warnings(record=True) as want_warnings:
        warnings.simplefilter("always")
        want = reference_voting_statistics(predictions, weights, True)
    with warnings.catch_warnings(record=True) as got_warnings:
        warnings.simplefilter("always")
        got = v._compute_weighted_statistics(predictions, return_std=True)
    assert_same_array(got[0], want[0])
    assert_same_array(got[1], want[1])
    assert [str(w.message) for w in got_warnings] == [str(w.message) for w in want_warnings]


def test_numpy_error_settings_are_respected():
    predictions = np.array([[1e-200, 3e-200], [1.0, 2.0]])
    v = VotingRegressor(fixed(0, 0))
    with np.errstate(under="raise"):
        with pytest.raises(FloatingPointError, match="underflow"):
            reference_voting_statistics(predictions, None, True)
        with pytest.raises(FloatingPointError, match="underflow"):
            v._compute_weighted_statistics(predictions, return_std=True)


def numpy_error(call):
    with pytest.raises(Exception) as info:
        call()
    return type(info.value), str(info.value)


@pytest.mark.parametrize("weights", [[[1.0, 2.0], [3.0, 4.0]], [1.0, -1.0]])
@pytest.mark.parametrize("return_std", [False, True])
def test_weights_that_numpy_refuses(weights, return_std):
    members = fixed(1.0, 2.0)
    v = adopted(members, weights=weights)
    before = list(v.estimators_)
    raw = v.predict_raw(X5)
    want = numpy_error(lambda: np.average(raw, axis=1, weights=v._weights_not_none))
    assert numpy_error(lambda: v.predict(X5, return_std=return_std)) == want
    assert v.weights is weights and v.estimators_ == before and v.estimators is members


# The member values ("drop": a pair that fit leaves out) and the weights.
WEIGHT_COUNTS = {
    "fewer": ((1.0, 3.0, 4.0), np.array([3.0, 1.0])),
    "more": ((1.0, 3.0), [3.0, 1.0, 100.0]),
    "one per fitted member, a pair dropped": ((1.0, "drop", 3.0), [3.0, 1.0]),
    "equal": ((1.0, 3.0), [3.0, 1.0]),
    "equal, a pair dropped": ((1.0, "drop", 3.0), [3.0, 100.0, 1.0]),
}


@pytest.mark.parametrize("path", ["predict", "return_std", "scale_func", "predict_raw replaced"])
@pytest.mark.parametrize("count", list(WEIGHT_COUNTS))
def test_weights_are_counted_against_the_pairs_before_any_member_predicts(count, path):
    values, weights = WEIGHT_COUNTS[count]
    pairs = [(f"m{i}", "drop" if v == "drop" else Fixed(v, tag=i)) for i, v in enumerate(values)]
    y = np.zeros(len(X5))
    v = VotingRegressor(pairs).fit(X5, y)
    v.weights = weights  # fit would have refused them
    raw_calls = []
    if path == "predict_raw replaced":
        own = v.predict_raw
        v.predict_raw = lambda X: (raw_calls.append(len(X)), own(X))[1]
    return_std, scale_func = path != "predict", np.square if path == "scale_func" else None
    if len(weights) != len(pairs):
        with pytest.raises(ValueError) as fit_error:
            sklearn.ensemble.VotingRegressor(pairs, weights=weights).fit(X5, y)
        assert "weights must be equal" in str(fit_error.value)
        with pytest.raises(ValueError) as info:
            v.predict(X5, return_std=return_std, scale_func=scale_func)
        assert str(info.value) == str(fit_error.value)
        assert Fixed.calls == [] and raw_calls == []
        with pytest.raises(ValueError, match="^Number of `estimators` and weights"):
            v._compute_weighted_statistics(np.ones((5, len(v.estimators_))))
        return
    got = v.predict(X5, return_std=return_std, scale_func=scale_func)
    kept = [w for (_, e), w in zip(pairs, weights) if e != "drop"]
    want = reference_voting_predict(v.estimators_, X5, kept, return_std, scale_func)
    for g, w in zip(got, want) if return_std else [(got, want)]:
        assert_same_array(g, w)
    assert raw_calls == ([5] if path == "predict_raw replaced" else [])


# ---------------------------------------------------------------- scale_func


def test_scale_func_transforms_the_stack_before_the_statistics():
    seen = []

    def double(p):
        seen.append(p)
        return 2 * p

    v = adopted(fixed(1.0, 3.0), weights=[3, 1])
    mean, spread = v.predict(X5, return_std=True)
    mean2, spread2 = v.predict(X5, return_std=True, scale_func=double)
    assert len(seen) == 1 and seen[0].shape == (5, 2)
    np.testing.assert_allclose(mean2, 2 * mean)
    np.testing.assert_allclose(spread2, 2 * spread)


@pytest.mark.parametrize("scale_func", [3, "log"])
def test_scale_func_not_callable_after_every_member_predicted(scale_func):
    with pytest.raises(ValueError, match="^scale_func must be callable$") as info:
        adopted(fixed(1.0, 3.0)).predict(X5, scale_func=scale_func)
    assert len(Fixed.calls) == 2
    assert info.value.__context__ is None


@pytest.mark.parametrize("raised, message", [(ZeroDivisionError("boom"), "scale_func failed: boom"),
                                             (RuntimeError(), "scale_func failed: ")])
def test_scale_func_failure_is_wrapped_with_context(raised, message):
    def scale(p):
        raise raised

    with pytest.raises(ValueError) as info:
        adopted(fixed(1.0, 3.0)).predict(X5, scale_func=scale)
    assert str(info.value) == message
    assert info.value.__context__ is raised and info.value.__cause__ is None


class Interrupt(BaseException):
    pass


def test_scale_func_base_exceptions_pass_unchanged():
    def scale(p):
        raise Interrupt()

    with pytest.raises(Interrupt):
        adopted(fixed(1.0, 3.0)).predict(X5, scale_func=scale)


@pytest.mark.parametrize("weights, return_std, error", [
    (None, False, np.exceptions.AxisError),   # no member axis left
    ([1.0, 1.0], True, ValueError),           # weights against a wrong axis
])
def test_scale_func_result_without_member_axis(weights, return_std, error):
    with pytest.raises(error):
        adopted(fixed(1.0, 3.0), weights=weights).predict(
            X5, return_std=return_std, scale_func=lambda p: p[:, 0])


def test_scale_func_result_without_shape_and_weighted_spread():
    v = adopted(fixed(1.0, 3.0), weights=[1.0, 1.0])
    with pytest.raises(AttributeError):
        v.predict(X5, return_std=True, scale_func=lambda p: p.tolist())
    np.testing.assert_array_equal(v.predict(X5, scale_func=lambda p: p.tolist()), 2.0)


def test_predict_uses_the_methods_of_the_instance():
    class Shifted(VotingRegressor):
        def predict_raw(self, X, **params):
            return super().predict_raw(X, **params) + 10.0

        def _compute_weighted_statistics(self, predictions, return_std=False):
            self.seen_ = return_std
            return super()._compute_weighted_statistics(predictions, return_std=return_std)

    v = Shifted(fixed(1.0, 3.0)).assume_fitted()
    np.testing.assert_array_equal(v.predict(X5, return_std=1)[0], 12.0)
    assert v.seen_ == 1


@pytest.mark.parametrize("replaced", ["statistics in a subclass", "predict_raw on the instance"])
def test_predict_calls_a_single_replaced_step(replaced):
    calls = []
    if replaced == "statistics in a subclass":
        class Recording(VotingRegressor):
            def _compute_weighted_statistics(self, predictions, return_std=False):
                calls.append(predictions.shape)
                return super()._compute_weighted_statistics(predictions, return_std=return_std)

        v, want = Recording(fixed(1.0, 3.0)).assume_fitted(), ((5, 2), 2.0, 1.0)
    else:
        v, want = adopted(fixed(1.0, 3.0)), (5, 5.0, 0.0)
        v.predict_raw = lambda X: (calls.append(len(X)), np.full((len(X), 2), 5.0))[1]
    mean, spread = v.predict(X5, return_std=True)
    assert calls == [want[0]]
    np.testing.assert_array_equal(mean, want[1])
    np.testing.assert_array_equal(spread, want[2])


def test_end_to_end_matches_numpy_formulation(data):
    X, y = data
    members = [("lr", LinearRegression().fit(X, y)), ("r", Ridge(alpha=5.0).fit(X, y)),
               ("d", DummyRegressor().fit(X, y))]
    for weights in (None, [1.0, 2.0, 0.5]):
        v = adopted(members, weights=weights)
        for scale_func in (None, np.exp):
            got = v.predict(X, return_std=True, scale_func=scale_func)
            want = reference_voting_predict([e for _, e in members], X, weights, True, scale_func)
            assert_same_array(got[0], want[0])
            assert_same_array(got[1], want[1])


# ---------------------------------------------------------------- adoption


def test_assume_fitted_takes_over_the_callers_members():
    members = fixed(1.0, 2.0)
    v = VotingRegressor(members)
    assert v.assume_fitted() is v
    assert v.estimators_ == [e for _, e in members]
    assert all(a is b for a, (_, b) in zip(v.estimators_, members))
    assert v.estimators_ is not members
    assert not hasattr(v, "n_outputs_") and not hasattr(v, "named_estimators_")


class NoPredict(RegressorMixin, BaseEstimator):
    def fit(self, X, y):
        self.fitted_ = True
        return self


@pytest.mark.parametrize("first_bad, message", [
    ("no_predict", "Estimator a does not have a predict method"),
    ("unfitted", "Estimator a is not fitted: This Fixed instance is not fitted yet."),
])
def test_first_failing_member_decides_the_message(first_bad, message):
    bad = {"no_predict": NoPredict().fit(None, None), "unfitted": Fixed()}
    second = "unfitted" if first_bad == "no_predict" else "no_predict"
    v = VotingRegressor([("a", bad[first_bad]), ("b", bad[second])])
    with pytest.raises(ValueError) as info:
        v.assume_fitted()
    text = str(info.value)
    assert text.startswith("Failed to validate estimators: " + message)
    assert text.count("Failed to validate estimators") == 1
    assert not hasattr(v, "estimators_")
    inner = info.value.__context__
    assert type(inner) is ValueError and str(inner) == text[len("Failed to validate estimators: "):]
    assert info.value.__cause__ is None
    if first_bad == "unfitted":
        assert isinstance(inner.__context__, NotFittedError)


def test_assume_fitted_wraps_the_base_class_refusal():
    v = VotingRegressor([])
    with pytest.raises(ValueError) as base_error:
        v._validate_estimators()
    with pytest.raises(ValueError) as info:
        v.assume_fitted()
    assert str(info.value) == "Failed to validate estimators: " + str(base_error.value)
    assert type(info.value.__context__) is ValueError


def test_failed_assume_fitted_keeps_the_previous_members():
    v = adopted(fixed(1.0))
    members = v.estimators_
    v.estimators.append(("late", Fixed()))
    with pytest.raises(ValueError):
        v.assume_fitted()
    assert v.estimators_ is members


def test_assume_fitted_lets_base_exceptions_through():
    class Interrupting(Fixed):
        def __getattribute__(self, name):
            if name == "predict":
                raise Interrupt()
            return super().__getattribute__(name)

    with pytest.raises(Interrupt):
        VotingRegressor([("a", Interrupting())]).assume_fitted()


def test_add_models_extends_the_callers_list():
    members = fixed(1.0)
    v = VotingRegressor(members, weights=[1.0])
    new = ("m1", member(3.0))
    assert v.add_models([new]) is v
    assert members[-1] is new and v.estimators is members and len(members) == 2
    assert v.estimators_[-1] is new[1]
    assert v.weights == [1.0]
    with pytest.raises(ValueError, match="got 1 weights, 2 estimators$"):
        v.predict(X5)
    v.weights = [1.0, 1.0]
    np.testing.assert_array_equal(v.predict(X5), 2.0)


def test_add_models_with_an_empty_list_takes_over_the_current_list():
    members = fixed(1.0, 2.0)
    v = VotingRegressor(members).add_models([])
    assert len(members) == 2 and [id(e) for e in v.estimators_] == [id(e) for _, e in members]


@pytest.mark.parametrize("given, error, message", [
    ((("x", Ridge()),), ValueError, "estimators must be a list"),
    ([(3, Ridge())], ValueError, "Estimator name must be a string, got <class 'int'>"),
    ([("clf", DummyClassifier())], ValueError, "Estimator clf is not a regressor"),
    ([("ok", Ridge()), ("alone",)], ValueError, r"not enough values to unpack \(expected 2, got 1\)"),
    ([("a", Ridge(), 1)], ValueError, r"too many values to unpack \(expected 2\)"),
    ([5], TypeError, "cannot unpack non-iterable int object"),
])
def test_add_models_refuses_bad_items_before_changing_anything(given, error, message):
    members = fixed(1.0)
    v = adopted(members)
    before = list(members)
    with pytest.raises(error, match=f"^{message}$"):
        v.add_models(given)
    assert members == before and v.estimators_ == [before[0][1]]


@pytest.mark.parametrize("new, message", [
    (("late", Ridge()), "Failed to validate estimators: Estimator late is not fitted: "),
    (("m0", member()), "Failed to validate estimators: Names provided are not unique"),
])
def test_refused_add_models_leaves_the_member_list_as_it_was(new, message):
    members = fixed(1.0)
    v = adopted(members)
    before, fitted = list(members), v.estimators_
    with pytest.raises(ValueError, match=message):
        v.add_models([new])
    assert members == before and v.estimators is members and v.estimators_ is fitted


# ---------------------------------------------------------------- protocol


def test_pickling_and_clone_of_an_adopted_ensemble(data):
    X, y = data
    members = [("lr", LinearRegression().fit(X, y)), ("r", Ridge().fit(X, y))]
    v = adopted(members, weights=[2.0, 1.0])
    restored = pickle.loads(pickle.dumps(v))
    assert type(restored) is VotingRegressor
    for a, b in zip(restored.predict(X, return_std=True), v.predict(X, return_std=True)):
        assert_same_array(a, b)
    c = clone(v)
    assert type(c) is VotingRegressor and not hasattr(c, "estimators_")
    assert c.get_params(deep=False)["weights"] == [2.0, 1.0]
    assert c.estimators[0][1] is not members[0][1]
    for a, b in zip(c.fit(X, y).predict(X, return_std=True), v.predict(X, return_std=True)):
        assert_same_array(a, b)


def test_set_params_reaches_members_and_parameter_validation_on_fit(data):
    X, y = data
    v = VotingRegressor([("r", Ridge())]).set_params(r__alpha=3.0)
    assert v.estimators[0][1].alpha == 3.0
    v.set_params(n_jobs="two")
    with pytest.raises(InvalidParameterError, match="n_jobs"):
        v.fit(X, y)
