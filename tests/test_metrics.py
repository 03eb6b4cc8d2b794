"""tavlo.metrics: the log-space metrics and the fractions of variance unexplained."""

import inspect
import math
import sys
import typing
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn import metrics as skm
from sklearn.exceptions import UndefinedMetricWarning
from threadpoolctl import threadpool_limits

import tavlo.metrics as tm
from metrics_reference import (
    ALL_DROPPED_MSG,
    FEW_ROWS_MSG,
    LOG1P_DOMAIN_MSG,
    LOG10_DOMAIN_MSG,
    NAN_POLICY_MSG,
    NONFINITE_MSG,
    REFERENCE,
    same_result,
)
from tavlo.metrics import _fvu as fvu_module
from tavlo.metrics import _log_metrics as lm

LOG_NAMES = [n for n in REFERENCE if n != "fraction_of_variance_unexplained"]
ALL_NAMES = list(REFERENCE)
R2_LIKE = ["log_r2_score", "log10_r2_score", "fraction_of_variance_unexplained",
           "log_fraction_of_variance_unexplained", "log10_fraction_of_variance_unexplained"]
ERROR_NAMES = [n for n in ALL_NAMES if n not in R2_LIKE]


def outcome(fn, *args, **kwargs):
    """What a call does: its result or exception, and the warnings it issues."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = ("returned", fn(*args, **kwargs))
        except Exception as exc:  # noqa: BLE001 - compared below
            result = ("raised", type(exc), str(exc))
    return result, [(w.category, str(w.message)) for w in caught]


def assert_same_outcome(name, *args, **kwargs):
    """tavlo's metric does what the numpy formulation does: the same result
    bit for bit, or the same exception, and the same warnings in order."""
    got, got_warnings = outcome(getattr(tm, name), *args, **kwargs)
    want, want_warnings = outcome(REFERENCE[name], *args, **kwargs)
    assert got_warnings == want_warnings
    assert got[0] == want[0], (got, want)
    if got[0] == "returned":
        assert same_result(got[1], want[1]), (got[1], want[1])
    else:
        assert got[1:] == want[1:]
    return got


def data(n, k, seed=0, low=0.0, high=50.0):
    rng = np.random.default_rng(seed)
    shape = (n,) if k is None else (n, k)
    return rng.uniform(low, high, size=shape), rng.uniform(low, high, size=shape), \
        rng.uniform(0.0, 3.0, size=n)


# ---------------------------------------------------------------- module surface


def test_signatures_and_string_annotations():
    eps = np.finfo(float).eps
    for name in ALL_NAMES:
        params = inspect.signature(getattr(tm, name)).parameters
        expected = ["y_true", "y_pred", "sample_weight", "multioutput"]
        if "percentage" in name:
            expected.append("eps")
        if name != "fraction_of_variance_unexplained":
            expected.append("nan_policy")
        assert list(params) == expected
        assert [p.kind for p in params.values()][:2] == [inspect.Parameter.POSITIONAL_OR_KEYWORD] * 2
        assert all(p.kind is inspect.Parameter.KEYWORD_ONLY for p in list(params.values())[2:])
        ann = getattr(tm, name).__annotations__
        assert ann["sample_weight"] == "Optional[Iterable[float]]"
        assert ann["multioutput"] == "MultioutputType"
        assert "y_true" not in ann and "return" not in ann
        assert params["sample_weight"].default is None
        assert params["multioutput"].default == "uniform_average"
        if "nan_policy" in params:
            assert params["nan_policy"].default == "raise" and ann["nan_policy"] == "str"
        if "eps" in params:
            assert ann["eps"] == "float"
            assert params["eps"].default == eps and type(params["eps"].default) is np.float64
        # The annotation texts resolve in the function's module.
        typing.get_type_hints(getattr(tm, name), vars(sys.modules[getattr(tm, name).__module__]))
    with pytest.raises(TypeError):
        tm.log_r2_score([1, 2], [1, 2], None)


def test_private_signatures():
    sig = inspect.signature(lm._prepare_logs)
    assert [(p.name, p.kind.name, p.default is inspect.Parameter.empty) for p in sig.parameters.values()] == [
        ("y_true", "POSITIONAL_OR_KEYWORD", True), ("y_pred", "POSITIONAL_OR_KEYWORD", True),
        ("sample_weight", "POSITIONAL_OR_KEYWORD", True), ("multioutput", "POSITIONAL_OR_KEYWORD", True),
        ("transform", "KEYWORD_ONLY", True), ("family", "KEYWORD_ONLY", True),
        ("nan_policy", "KEYWORD_ONLY", True)]
    assert lm._prepare_logs.__annotations__ == {
        "y_true": "np.ndarray", "y_pred": "np.ndarray", "sample_weight": "Optional[np.ndarray]",
        "multioutput": "MultioutputType", "family": "str", "nan_policy": "str"}
    sig = inspect.signature(lm._check_y_true_pred_sample_weight)
    assert [(p.name, p.default) for p in sig.parameters.values()][2:] == [
        ("sample_weight", None), ("multioutput", "uniform_average"), ("allow_nan", False)]
    assert lm._check_y_true_pred_sample_weight.__annotations__ == {
        "sample_weight": "Optional[Iterable[float]]", "multioutput": "MultioutputType",
        "allow_nan": "bool"}
    assert lm._validate_nan_policy.__annotations__ == {"nan_policy": "str"}
    assert lm._weighted_mean_per_output.__annotations__ == {
        "values": "np.ndarray", "sample_weight": "Optional[np.ndarray]"}
    assert lm._aggregate_multioutput.__annotations__ == {
        "per_output": "np.ndarray", "multioutput": "MultioutputType"}


def test_module_namespaces():
    assert lm.__all__ == [
        "mean_absolute_log_error", "mean_squared_log_error", "mean_absolute_percentage_log_error",
        "log_r2_score", "root_mean_squared_log_error", "mean_absolute_log10_error",
        "mean_squared_log10_error", "mean_absolute_percentage_log10_error", "log10_r2_score",
        "root_mean_squared_log10_error"]
    assert lm.MultioutputType == typing.Union[
        typing.Literal["raw_values", "uniform_average"], np.ndarray, typing.Iterable[float]]
    for name in ("warnings", "Iterable", "Literal", "Optional", "Union", "np",
                 "UndefinedMetricWarning", "check_array", "check_consistent_length", "annotations"):
        assert hasattr(lm, name), name
    for name in ("MultioutputType", "_aggregate_multioutput", "_check_y_true_pred_sample_weight",
                 "_prepare_logs"):
        assert getattr(fvu_module, name) is getattr(lm, name)
    assert not hasattr(fvu_module, "__all__") and not hasattr(fvu_module, "warnings")
    for name in ("fraction_of_variance_unexplained", "log_fraction_of_variance_unexplained",
                 "log10_fraction_of_variance_unexplained"):
        assert getattr(tm, name).__module__ == "tavlo.metrics._fvu"


# ---------------------------------------------------------------- against the numpy formulation


SHAPES = {
    "1d-5": (5, None), "1d-130": (130, None), "col-1000": (1000, 1), "2d-7x3": (7, 3),
    "2d-300x4": (300, 4), "1d-20000": (20000, None), "2d-20000x2": (20000, 2),
}


@pytest.mark.parametrize("name", ALL_NAMES)
@pytest.mark.parametrize("shape", list(SHAPES))
@pytest.mark.parametrize("weighted", [False, True])
def test_matches_numpy_formulation_bit_for_bit(name, shape, weighted):
    n, k = SHAPES[shape]
    y_true, y_pred, w = data(n, k, seed=n)
    sw = w if weighted else None
    for multioutput in ("uniform_average", "raw_values", np.arange(1.0, (k or 1) + 1)):
        assert_same_outcome(name, y_true, y_pred, sample_weight=sw, multioutput=multioutput)
    if name in LOG_NAMES:
        y_true[::17] = np.nan
        y_pred[3::29] = 0.0 if "log10" in name else -1.0
        with np.errstate(divide="ignore"):
            assert_same_outcome(name, y_true, y_pred, sample_weight=sw, nan_policy="drop",
                                multioutput="raw_values")


@pytest.mark.parametrize("layout", ["fortran", "strided", "mixed"])
@pytest.mark.parametrize("name", ALL_NAMES)
def test_other_layouts_agree_with_numpy_formulation(name, layout):
    y_true, y_pred, w = data(30000, 3, seed=4)
    if layout == "fortran":
        y_true, y_pred = np.asfortranarray(y_true), np.asfortranarray(y_pred)
    elif layout == "strided":
        y_true, y_pred, w = y_true[::2, ::2], y_pred[::2, ::2], w[::2]
    else:
        y_pred = np.asfortranarray(y_pred)
    kwargs = dict(sample_weight=w[:len(y_true)], multioutput="raw_values")
    got, want = getattr(tm, name)(y_true, y_pred, **kwargs), REFERENCE[name](y_true, y_pred, **kwargs)
    np.testing.assert_allclose(got, want, rtol=1e-12, atol=0)
    if layout == "fortran" and np.lib.NumpyVersion(np.__version__) >= "2.3.0":
        assert same_result(got, want)
    if name in LOG_NAMES:
        # "drop" copies the rows it keeps (row-major) even when it keeps all.
        assert_same_outcome(name, y_true, y_pred, nan_policy="drop", **kwargs)


# ---------------------------------------------------------------- against scikit-learn


@pytest.mark.parametrize("space, transform", [("log", np.log1p), ("log10", np.log10)])
@pytest.mark.parametrize("k", [None, 3])
@pytest.mark.parametrize("weighted", [False, True])
def test_agrees_with_scikit_learn_on_transformed_values(space, transform, k, weighted):
    y_true, y_pred, w = data(2000, k, seed=11, low=0.5)
    sw = w if weighted else None
    lt, lp = transform(y_true), transform(y_pred)
    pairs = [
        (f"mean_absolute_{space}_error", skm.mean_absolute_error),
        (f"mean_squared_{space}_error", skm.mean_squared_error),
        (f"root_mean_squared_{space}_error", skm.root_mean_squared_error),
        (f"mean_absolute_percentage_{space}_error", skm.mean_absolute_percentage_error),
        (f"{space}_r2_score", skm.r2_score),
    ]
    for multioutput in ("raw_values", "uniform_average"):
        for name, sk in pairs:
            got = getattr(tm, name)(y_true, y_pred, sample_weight=sw, multioutput=multioutput)
            want = sk(lt, lp, sample_weight=sw, multioutput=multioutput)
            np.testing.assert_allclose(got, want, rtol=1e-12, err_msg=name)
        fvu = getattr(tm, f"{space}_fraction_of_variance_unexplained")(
            y_true, y_pred, sample_weight=sw, multioutput=multioutput)
        r2 = skm.r2_score(lt, lp, sample_weight=sw, multioutput=multioutput)
        np.testing.assert_allclose(fvu, 1.0 - np.asarray(r2), rtol=1e-12)
    if not weighted:
        assert tm.mean_squared_log_error(y_true, y_pred) == pytest.approx(
            skm.mean_squared_log_error(y_true, y_pred), rel=1e-12)
        assert tm.root_mean_squared_log_error(y_true, y_pred) == pytest.approx(
            skm.root_mean_squared_log_error(y_true, y_pred), rel=1e-12)


# ---------------------------------------------------------------- worked values


def test_error_metric_values():
    t, p = [10, 100], [100, 100]
    assert [tm.mean_absolute_log10_error(t, p), tm.mean_squared_log10_error(t, p),
            tm.root_mean_squared_log10_error(t, p), tm.mean_absolute_percentage_log10_error(t, p)] \
        == [0.5, 0.5, 0.7071067811865476, 0.5]
    w = dict(sample_weight=[1, 3])
    assert [tm.mean_absolute_log10_error(t, p, **w), tm.mean_squared_log10_error(t, p, **w),
            tm.root_mean_squared_log10_error(t, p, **w),
            tm.mean_absolute_percentage_log10_error(t, p, **w)] == [0.25, 0.25, 0.5, 0.25]
    t2, p2 = [[1, 1], [1, 1]], [[10, 100], [10, 100]]
    raw = tm.mean_squared_log10_error(t2, p2, multioutput="raw_values")
    assert type(raw) is np.ndarray and raw.tolist() == [1.0, 4.0]
    assert tm.mean_squared_log10_error(t2, p2) == 2.5
    assert tm.root_mean_squared_log10_error(t2, p2, multioutput="raw_values").tolist() == [1.0, 2.0]
    assert tm.root_mean_squared_log10_error(t2, p2) == 1.5
    assert tm.root_mean_squared_log10_error(t2, p2, multioutput=[3, 1]) == 1.25
    assert tm.mean_absolute_percentage_log10_error([100], [10]) == 0.5
    assert tm.mean_absolute_percentage_log10_error([1], [10]) == 2.0 ** 52
    assert tm.mean_absolute_percentage_log10_error([1], [10], eps=0.5) == 2.0
    assert tm.mean_absolute_percentage_log10_error([1], [10], eps="0.5") == 2.0
    assert tm.mean_absolute_percentage_log_error([0], [math.e - 1]) == 2.0 ** 52
    for name in ERROR_NAMES:
        if name == "fraction_of_variance_unexplained":
            continue
        exact = getattr(tm, name)([[1.5, 3], [2, 7]], [[1.5, 3], [2, 7]], multioutput="raw_values")
        assert exact.tolist() == [0.0, 0.0]
        one = getattr(tm, name)([2.0, 3.0], [4.0, 5.0])
        assert type(one) is float
        raw = getattr(tm, name)([2.0, 3.0], [4.0, 5.0], multioutput="raw_values")
        assert raw.shape == (1,) and raw.dtype == np.float64


def test_r2_and_fvu_values():
    assert tm.fraction_of_variance_unexplained([1, 2, 3], [1, 2, 3]) == 0.0
    assert tm.fraction_of_variance_unexplained([1, 2, 3], [2, 2, 2]) == 1.0
    assert tm.fraction_of_variance_unexplained([1, 10, 100], [10, 10, 10]) == pytest.approx(101 / 74)
    assert tm.log10_fraction_of_variance_unexplained([1, 10, 100], [10, 10, 10]) == 1.0
    assert tm.log_fraction_of_variance_unexplained([0, 1, 3], [1, 1, 1]) == pytest.approx(1.0)
    assert tm.fraction_of_variance_unexplained([1, 2, 3], [1, 2, 4], sample_weight=[1, 2, 1]) == 0.5
    assert tm.fraction_of_variance_unexplained([1, 2, 3, 4], [1, 2, 3, 8], sample_weight=[1, 1, 1, 0]) == 0.0
    assert tm.fraction_of_variance_unexplained([5, 5, 5], [5, 5, 5]) == 0.0
    assert tm.fraction_of_variance_unexplained([5, 5, 5], [5, 5, 6]) == 1.0
    assert tm.fraction_of_variance_unexplained([1, 5], [1, 6], sample_weight=[1, 0]) == 0.0
    t, p = [[1, 5], [2, 5], [3, 5]], [[2, 5], [2, 5], [2, 5]]
    raw = tm.fraction_of_variance_unexplained(t, p, multioutput="raw_values")
    assert raw.tolist() == [1.0, 0.0] and raw.dtype == np.float64
    assert tm.fraction_of_variance_unexplained(t, p) == 0.5
    assert tm.fraction_of_variance_unexplained(t, p, multioutput=[1, 3]) == 0.25
    assert tm.fraction_of_variance_unexplained([1, 2, 3], [2, 2, 2], multioutput="raw_values").shape == (1,)

    rng = np.random.default_rng(0)
    y = rng.uniform(1, 9, size=(40, 2))
    y[:, 0] = 3.0
    raw = tm.log_r2_score(y, y, multioutput="raw_values")
    assert raw.tolist() == [1.0, 1.0]
    noisy = y * rng.uniform(0.8, 1.2, size=y.shape)
    noisy[:, 0] = 3.0
    raw = tm.log_r2_score(y, noisy, multioutput="raw_values")
    assert raw[0] == 1.0 and raw[1] == pytest.approx(skm.r2_score(np.log1p(y[:, 1]), np.log1p(noisy[:, 1])))
    assert tm.log_r2_score(y, noisy) == pytest.approx(raw.mean())
    assert tm.log_r2_score([0, 0, 0], [1, 2, 3]) == 0.0
    assert tm.log10_r2_score([1, 1, 1], [1, 2, 3]) == 0.0
    assert tm.log_r2_score([1, 2, 3], [9, 1, 20]) < -1
    assert tm.log_r2_score(y[:, 1], noisy[:, 1]) != tm.log10_r2_score(y[:, 1], noisy[:, 1])
    w = rng.uniform(0.5, 2, size=40)
    for name in R2_LIKE:
        f = getattr(tm, name)
        assert f(y, noisy, sample_weight=np.ones(40)) == pytest.approx(f(y, noisy), rel=1e-14)
        assert f(y, noisy, sample_weight=2 * w) == pytest.approx(f(y, noisy, sample_weight=w), rel=1e-14)


# ---------------------------------------------------------------- too few rows, empty drops, zero weights


@pytest.mark.parametrize("name", R2_LIKE)
@pytest.mark.parametrize("multioutput", ["raw_values", "uniform_average", [1.0, 2.0]])
def test_fewer_than_two_rows_warn_and_give_nan(name, multioutput):
    f = getattr(tm, name)
    with pytest.warns(UndefinedMetricWarning, match=r"R\^2 score is not well-defined") as rec:
        got = f([[3.0, 3.0]], [[4.0, 3.0]], multioutput=multioutput)
    assert type(got) is float and math.isnan(got)
    assert len(rec) == 1 and str(rec[0].message) == FEW_ROWS_MSG
    if name in LOG_NAMES:
        with pytest.warns(UndefinedMetricWarning):
            got = f([[3.0, 3.0], [np.nan, 2.0]], [[4.0, 3.0], [1.0, 1.0]], multioutput=multioutput,
                    nan_policy="drop")
        assert math.isnan(got)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            got = f([3.0, np.nan, 5.0], [4.0, 1.0, 5.0], nan_policy="drop")
        assert got == f([3.0, 5.0], [4.0, 5.0])


@pytest.mark.parametrize("name", LOG_NAMES)
def test_drop_that_removes_every_row(name):
    with pytest.raises(ValueError, match=r"^All samples were dropped by nan_policy='drop'\.$"):
        getattr(tm, name)([np.nan, 1.0], [1.0, np.nan], nan_policy="drop")


@pytest.mark.parametrize("name", ALL_NAMES)
def test_all_weights_zero(name):
    y_true, y_pred, _ = data(6, 2, seed=3)
    got = assert_same_outcome(name, y_true, y_pred, sample_weight=np.zeros(6), multioutput="raw_values")
    if name in R2_LIKE:
        expected = 1.0 if "r2" in name else None
        assert got[0] == "returned"
        if expected is None:
            assert np.isnan(got[1]).all()
        else:
            assert got[1].tolist() == [1.0, 1.0]
    else:
        assert got[:2] == ("raised", ZeroDivisionError)
    with np.errstate(all="raise"):
        assert_same_outcome(name, y_true, y_pred, sample_weight=np.zeros(6))


# ---------------------------------------------------------------- numpy's error settings


@pytest.mark.parametrize("name", ALL_NAMES)
@pytest.mark.parametrize("errstate", [{}, {"all": "raise"}, {"all": "warn"}, {"all": "ignore"}])
def test_floating_point_conditions_follow_numpy_settings(name, errstate):
    """Overflow, invalid and tiny values where the numpy formulation meets
    them: the same warnings (or errors) under each setting."""
    linear = name == "fraction_of_variance_unexplained"
    cases = []
    if linear:
        cases.append(([1e200, -1e200, 3.0], [-1e200, 1e200, 2.0], None))   # overflow
        cases.append(([1e-170, 2e-170, 3e-170], [0.0, 0.0, 0.0], None))     # underflow
        cases.append(([1.0, 2.0, 3.0], [1.0, 2.5, 3.0], [np.inf, 1.0, 1.0]))  # inf weight
    else:
        cases.append(([1.0, 2.0, 3.0], [2.0, 2.5, 4.0], [np.inf, 0.0, 1.0]))
        cases.append(([1e-170, 2e-170, 3e-170], [1e-300, 1.0, 1e-300], None))
        cases.append(([1.0, 2.0, 3.0], [2.0, 2.5, 4.0], [1e308, 1e308, 1.0]))
    with np.errstate(**errstate):
        for y_true, y_pred, sw in cases:
            assert_same_outcome(name, y_true, y_pred, sample_weight=sw, multioutput="raw_values")
        if name in LOG_NAMES:
            bad = 0.0 if "log10" in name else -1.0
            assert_same_outcome(name, [1.0, bad, 3.0, 4.0], [2.0, 2.0, bad - 1, 4.5],
                                nan_policy="drop")
            assert_same_outcome(name, [1.0, 2.0, 3.0], [2.0, 2.0, -1.0], nan_policy="raise")
        if "percentage" in name:
            assert_same_outcome(name, [0.0 if "log_" in name else 1.0, 2.0], [3.0, 2.0], eps=0.0)
            assert_same_outcome(name, [0.0 if "log_" in name else 1.0, 2.0], [0.0 if "log_" in name else 1.0, 2.0],
                                eps=-1.0)


# ---------------------------------------------------------------- validation


BAD_INPUTS = [
    ("shapes", ([1.0, 2.0, 3.0], [[1.0, 2.0]] * 3), {}),
    ("rows", ([1.0, 2.0, 3.0], [1.0, 2.0, 3.0, 4.0]), {}),
    ("nan-raise", ([1.0, np.nan], [1.0, 2.0]), {}),
    ("inf-drop", ([1.0, np.inf], [1.0, 2.0]), {"nan_policy": "drop"}),
    ("string", (["a", "b"], [1.0, 2.0]), {}),
    ("none", ([None, 1.0], [1.0, 2.0]), {}),
    ("3d", (np.ones((2, 2, 2)), np.ones((2, 2, 2))), {}),
    ("empty", ([], []), {}),
    ("weight-scalar", ([1.0, 2.0], [1.0, 2.0]), {"sample_weight": 2.0}),
    ("weight-short", ([1.0, 2.0], [1.0, 2.0]), {"sample_weight": [1.0]}),
    ("weight-negative", ([1.0, 2.0], [1.0, 2.0]), {"sample_weight": [1.0, -0.5]}),
    ("weight-string", ([1.0, 2.0], [1.0, 2.0]), {"sample_weight": ["a", "b"]}),
    ("multioutput-word", ([1.0, 2.0], [1.0, 2.0]), {"multioutput": "variance_weighted"}),
    ("multioutput-case", ([1.0, 2.0], [1.0, 2.0]), {"multioutput": "Raw_values"}),
    ("multioutput-number", ([1.0, 2.0], [1.0, 2.0]), {"multioutput": 0.5}),
    ("multioutput-length", ([[1.0, 2.0]] * 2, [[1.0, 2.0]] * 2), {"multioutput": [1.0]}),
    ("multioutput-nested", ([[1.0, 2.0]] * 2, [[1.0, 2.0]] * 2), {"multioutput": [[1.0, 2.0]]}),
    ("multioutput-string-items", ([[1.0, 2.0]] * 2, [[1.0, 2.0]] * 2), {"multioutput": ["a", "b"]}),
    ("policy-word", ([1.0, 2.0], [1.0, 2.0]), {"nan_policy": "omit"}),
    ("policy-case", ([1.0, 2.0], [1.0, 2.0]), {"nan_policy": "Drop"}),
    ("policy-none", ([1.0, 2.0], [1.0, 2.0]), {"nan_policy": None}),
    ("policy-list", ([1.0, 2.0], [1.0, 2.0]), {"nan_policy": ["drop"]}),
    ("policy-with-nan", ([1.0, np.nan], [1.0, 2.0]), {"nan_policy": "omit"}),
    ("log10-zero", ([1.0, 2.0], [0.0, 2.0]), {}),
    ("log10-tiny", ([1.0, 2.0], [5e-324, 2.0]), {}),
    ("log1p-below", ([1.0, -1.5], [1.0, 2.0]), {}),
    ("log1p-minus-one", ([1.0, -1.0], [1.0, 2.0]), {}),
    ("log1p-near", ([1.0, -0.999], [1.0, 2.0]), {}),
    ("eps-none", ([1.0, 2.0], [1.0, 3.0]), {"eps": None}),
    ("eps-none-nonfinite", ([1.0, -1.0], [1.0, 3.0]), {"eps": None}),
    ("eps-word", ([1.0, 2.0], [1.0, 3.0]), {"eps": "tiny"}),
]


@pytest.mark.parametrize("name", ALL_NAMES)
@pytest.mark.parametrize("case", BAD_INPUTS, ids=[c[0] for c in BAD_INPUTS])
def test_bad_input_as_numpy_formulation(name, case):
    _, args, kwargs = case
    if "nan_policy" in kwargs and name == "fraction_of_variance_unexplained":
        pytest.skip("no nan_policy")
    if "eps" in kwargs and "percentage" not in name:
        pytest.skip("no eps")
    got = assert_same_outcome(name, *args, **kwargs)
    if case[0].startswith("log10"):
        assert (got[0] == "raised") == ("log10" in name and case[0] == "log10-zero")
    if case[0] == "log1p-below" and name in LOG_NAMES and "log10" not in name:
        assert got[1:] == (ValueError, LOG1P_DOMAIN_MSG)
    if case[0] == "log1p-minus-one" and name in LOG_NAMES and "log10" not in name:
        assert got[1:] == (ValueError, NONFINITE_MSG)


@pytest.mark.parametrize("name", ALL_NAMES)
def test_multioutput_none_is_refused(name):
    f = getattr(tm, name)
    # One row: the R^2 scores refuse it before their too-few-rows result.
    for y_true, y_pred in (([1.0, 2.0], [1.0, 3.0]), ([[1.0, 2.0]] * 3, [[2.0, 2.0]] * 3), ([1.0], [2.0])):
        with pytest.raises(ValueError, match=r"^multioutput must be .* got None$"):
            f(y_true, y_pred, multioutput=None)
    with pytest.raises(ValueError, match="multioutput"):
        lm._check_y_true_pred_sample_weight([1.0], [1.0], multioutput=None)


@pytest.mark.parametrize("name", LOG_NAMES)
def test_messages(name):
    f = getattr(tm, name)
    cases = [
        (([1.0, 2.0, 3.0], [[1.0, 2.0]] * 3), {},
         "y_true and y_pred have different shapes: (3, 1) vs (3, 2)"),
        (([1.0, 2.0], [1.0, 2.0]), {"sample_weight": [1.0]},
         "sample_weight must be 1D with length equal to n_samples"),
        (([1.0, 2.0], [1.0, 2.0]), {"sample_weight": [1.0, -0.5]}, "sample_weight must be non-negative"),
        (([1.0, 2.0], [1.0, 2.0]), {"multioutput": "raw"},
         "multioutput must be 'raw_values' or 'uniform_average' when a string"),
        (([1.0, 2.0], [1.0, 2.0]), {"multioutput": [1.0, 1.0]},
         "multioutput weights must be 1D with length equal to n_outputs"),
        (([1.0, 2.0], [1.0, 2.0]), {"nan_policy": "omit"}, NAN_POLICY_MSG),
    ]
    if "log10" in name:
        cases.append((([1.0, 2.0], [0.0, 2.0]), {}, LOG10_DOMAIN_MSG))
    for args, kwargs, message in cases:
        with pytest.raises(ValueError) as info:
            f(*args, **kwargs)
        assert str(info.value) == message
    with pytest.raises(TypeError):
        f([1.0, 2.0], [1.0, 2.0], multioutput=0.5)


def test_multioutput_and_weight_forms():
    y_true, y_pred, w = data(50, 2, seed=8)
    want = tm.log_r2_score(y_true, y_pred, multioutput=np.array([1.0, 3.0]))
    for form in ([1, 3], (1.0, 3.0), (x for x in (1, 3)), np.array([1, 3]), pd.Series([1, 3])):
        assert tm.log_r2_score(y_true, y_pred, multioutput=form) == want
    assert tm.log_r2_score(y_true[:, :1], y_pred[:, :1], multioutput=[2.0]) == \
        tm.log_r2_score(y_true[:, 0], y_pred[:, 0])
    nan_weights = w.copy()
    nan_weights[0] = np.nan
    assert math.isnan(tm.mean_absolute_log_error(y_true, y_pred, sample_weight=nan_weights))


@pytest.mark.parametrize("name", ALL_NAMES)
def test_numeric_and_pandas_inputs(name):
    y_true, y_pred, w = data(40, 2, seed=5, low=1.0)
    f = getattr(tm, name)
    want = f(y_true.round(), y_pred.round(), sample_weight=w)
    for t, p in [(y_true.round().astype(np.int64), y_pred.round().astype(np.int32)),
                 (y_true.round().tolist(), y_pred.round().tolist()),
                 (pd.DataFrame(y_true.round()), pd.DataFrame(y_pred.round()))]:
        # A DataFrame converts to a column-major array: numpy adds in another order.
        assert f(t, p, sample_weight=w) == pytest.approx(want, rel=1e-14)
        assert_same_outcome(name, t, p, sample_weight=w)
    series = f(pd.Series(y_true[:, 0].round()), pd.Series(y_pred[:, 0].round()), sample_weight=pd.Series(w))
    assert series == f(y_true[:, 0].round(), y_pred[:, 0].round(), sample_weight=w)
    assert_same_outcome(name, y_true.astype(np.float32), y_pred.astype(np.float32),
                        sample_weight=w.astype(np.float32), multioutput="raw_values")


# ---------------------------------------------------------------- shared functions


def test_check_function():
    check = lm._check_y_true_pred_sample_weight
    y_true, y_pred, sw, mo = check(np.arange(3.0), np.arange(3.0).reshape(3, 1))
    assert y_true.shape == y_pred.shape == (3, 1) and sw is None and mo == "uniform_average"
    with pytest.raises(ValueError, match=r"\(3, 1\) vs \(3, 2\)"):
        check(np.arange(3.0), np.ones((3, 2)))
    mo_in = "raw_values"
    assert check([1, 2], [1, 2], multioutput=mo_in)[3] is mo_in
    assert check(np.ones((2, 2)), np.ones((2, 2)), multioutput=(x for x in (1, 2)))[3].tolist() == [1.0, 2.0]
    out = check([1.0, np.nan], [1.0, 2.0], allow_nan=1)
    assert np.isnan(out[0][1, 0])
    with pytest.raises(ValueError):
        check([1.0, np.inf], [1.0, 2.0], allow_nan=True)
    assert np.isnan(check([1, 2], [1, 2], sample_weight=[np.nan, 1])[2][0])


def test_prepare_logs():
    prep = lm._prepare_logs
    sw, mo = np.array([1.0, 2.0, 3.0]), "raw_values"
    y = np.array([[1.0], [2.0], [3.0]])
    out = prep(y, y + 1, sw, mo, transform=np.log1p, family="log1p", nan_policy="raise")
    assert out[2] is sw and out[3] is mo and out[0].shape == (3, 1)
    yn = np.array([[1.0, 2.0], [np.nan, 2.0], [3.0, 4.0]])
    out = prep(yn, yn + 1, sw, mo, transform=np.log10, family="log10", nan_policy="drop")
    assert out[0].tolist() == np.log10(yn[[0, 2]]).tolist() and out[2].tolist() == [1.0, 3.0]
    assert prep(yn, yn + 1, None, mo, transform=np.log10, family="log10", nan_policy="drop")[2] is None
    with pytest.raises(ValueError, match=NONFINITE_MSG), pytest.warns(RuntimeWarning):
        prep(np.array([[0.0]]), np.array([[1.0]]), None, mo, transform=np.log10, family="other",
             nan_policy="raise")
    with pytest.raises(ValueError, match=r"^nan_policy must be one of \{'raise','drop'\}$"):
        prep(y, y, None, mo, transform=np.log1p, family="log1p", nan_policy="RAISE")
    with pytest.raises(TypeError):
        lm._validate_nan_policy(["raise"])
    assert lm._validate_nan_policy("drop") is None
    with pytest.warns(RuntimeWarning, match="divide by zero"):
        out = prep(np.array([[1.0], [0.0]]), np.array([[2.0], [3.0]]), None, mo, transform=np.log10,
                   family="log10", nan_policy="drop")
    assert out[0].shape == (1, 1)
    with pytest.raises(ValueError, match=ALL_DROPPED_MSG.replace("(", r"\(").replace(")", r"\)")):
        prep(np.array([[np.nan]]), np.array([[1.0]]), None, mo, transform=np.log10, family="log10",
             nan_policy="drop")


def test_weighted_mean_and_aggregate():
    values = np.array([[1.0, 2.0], [3.0, 6.0]])
    assert lm._weighted_mean_per_output(values, None).tolist() == [2.0, 4.0]
    assert lm._weighted_mean_per_output(values, np.array([1.0, 1.0])).tolist() == [2.0, 4.0]
    assert lm._weighted_mean_per_output(values, np.array([1.0, 3.0])).tolist() == [2.5, 5.0]
    with pytest.raises(ZeroDivisionError):
        lm._weighted_mean_per_output(values, np.array([0.0, 0.0]))
    per_output = np.array([2.0, 4.0])
    assert lm._aggregate_multioutput(per_output, "raw_values") is per_output
    got = lm._aggregate_multioutput(np.array([3.0]), "uniform_average")
    assert type(got) is float and got == 3.0
    got = lm._aggregate_multioutput(per_output, np.array([1.0, 0.0]))
    assert type(got) is float and got == 2.0
    with pytest.raises(ZeroDivisionError):
        lm._aggregate_multioutput(per_output, [0.0, 0.0])


# ---------------------------------------------------------------- long inputs: threads and fused passes


LONG_LAYOUTS = {"column": (150_000, None), "row-major": (100_000, 3), "fortran": (100_000, 3)}


def long_data(layout, seed, weighted):
    n, k = LONG_LAYOUTS[layout]
    y_true, y_pred, w = data(n, k, seed=seed)
    if layout == "fortran":
        y_true, y_pred = np.asfortranarray(y_true), np.asfortranarray(y_pred)
    return y_true, y_pred, (w if weighted else None)


@pytest.mark.parametrize("name", LOG_NAMES)
@pytest.mark.parametrize("layout", list(LONG_LAYOUTS))
@pytest.mark.parametrize("policy", ["raise", "drop"])
@pytest.mark.parametrize("weighted", [False, True])
def test_long_inputs_same_on_one_thread_and_several(name, layout, policy, weighted):
    """Inputs long enough to be split over threads give one result whatever
    the thread count, and the numpy formulation's where its order allows."""
    y_true, y_pred, sw = long_data(layout, seed=len(name), weighted=weighted)
    if policy == "drop":
        y_true[::97] = np.nan
        y_pred[5::131] = np.nan
    kwargs = dict(sample_weight=sw, multioutput="raw_values", nan_policy=policy)
    got = getattr(tm, name)(y_true, y_pred, **kwargs)
    with threadpool_limits(1):
        alone = getattr(tm, name)(y_true, y_pred, **kwargs)
    assert same_result(got, alone)
    if layout == "fortran" and policy == "raise" and np.lib.NumpyVersion(np.__version__) < "2.3.0":
        np.testing.assert_allclose(got, REFERENCE[name](y_true, y_pred, **kwargs), rtol=1e-12, atol=0)
    else:
        assert_same_outcome(name, y_true, y_pred, **kwargs)


@pytest.mark.parametrize("name", LOG_NAMES)
@pytest.mark.parametrize("errstate", [{}, {"all": "raise"}, {"all": "ignore"}])
def test_long_inputs_report_as_numpy(name, errstate):
    """The logarithm's warnings, the domain and finiteness errors and the
    arithmetic's own warnings on a long column, as numpy gives them."""
    y_true, y_pred, w = data(150_000, None, seed=9)
    bad = 0.0 if "log10" in name else -1.0
    edge_true, edge_pred = y_true.copy(), y_pred.copy()
    edge_true[7] = bad
    edge_pred[70_000] = bad - 1.0
    edge_pred[140_000] = np.nan
    zero_weights = np.zeros_like(w)
    inf_weights = w.copy()
    inf_weights[[3, 4]] = [np.inf, 0.0]
    with np.errstate(**errstate):
        assert_same_outcome(name, edge_true, edge_pred, nan_policy="drop")
        assert_same_outcome(name, edge_true, y_pred, sample_weight=w, nan_policy="raise")
        assert_same_outcome(name, edge_true, edge_pred, nan_policy="raise")
        assert_same_outcome(name, y_true, y_pred, sample_weight=zero_weights, nan_policy="drop")
        assert_same_outcome(name, y_true, y_pred, sample_weight=inf_weights)
        nearly_all = np.full_like(y_true, np.nan)
        nearly_all[[10, 20]] = 1.0
        assert_same_outcome(name, nearly_all, y_pred, nan_policy="drop")
        assert_same_outcome(name, nearly_all[:11], y_pred[:11], nan_policy="drop")
        if "percentage" in name:
            assert_same_outcome(name, edge_true, y_pred, eps=None)
            assert_same_outcome(name, y_true, y_pred, eps=None, nan_policy="drop")
