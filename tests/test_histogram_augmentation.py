"""histogram_augment and its meta-estimators against a plain numpy formulation.

`reference_histogram_augment` (tests/numpy_reference.py) writes the algorithm
out with numpy and scikit-learn calls only.  Every case runs both with
generators seeded alike and requires the same arrays (dtype, shape and every
bit), the same weights, and the generators left in the same state (so both
made the same draws in the same order).
"""

import pickle
import warnings

import numpy as np
import pytest
import sklearn
from scipy import sparse
from sklearn.base import BaseEstimator, RegressorMixin, clone
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, LogisticRegression, Ridge

import tavlo.augmentation._histogram_augmentation as hmod
from numpy_reference import (
    BAD_SUM_MSG,
    MEMORY_MSG,
    NO_WEIGHTS_MSG,
    assert_same_array,
    assert_same_result,
    assert_same_state,
    reference_aggregate,
    reference_column_weights,
    reference_histogram_augment,
)
from tavlo.augmentation import (
    HistogramAugmentedClassifier,
    HistogramAugmentedRegressor,
    histogram_augment,
)

EMPTY_MSG = "Input data is empty. Returning empty arrays."


# ---------------------------------------------------------------- helpers

def run_both(X, y, seed=0, **kwargs):
    """Runs the function and the reference with generators seeded alike; returns
    the result and the warnings each issued."""
    rng_a, rng_b = np.random.RandomState(seed), np.random.RandomState(seed)
    with warnings.catch_warnings(record=True) as got:
        warnings.simplefilter("always")
        out = histogram_augment(X, y, random_state=rng_a, **kwargs)
    with warnings.catch_warnings(record=True) as want:
        warnings.simplefilter("always")
        ref = reference_histogram_augment(X, y, random_state=rng_b, **kwargs)
    assert_same_result(out, ref)
    assert_same_state(rng_a, rng_b)
    messages = lambda ws: [(w.category, str(w.message)) for w in ws]  # noqa: E731
    assert messages(got) == messages(want)
    return out, messages(got)


def make_data(n=60, d=3, y_kind="1d", seed=0):
    rs = np.random.RandomState(seed)
    X = np.round(rs.gamma(2.0, size=(n, d)), 2)
    y2 = np.round(rs.lognormal(size=(n, 2)), 2)
    y = {"1d": y2[:, 0], "2d": y2, "col": y2[:, :1]}[y_kind]
    return X, y


# ------------------------------------------------- the result, bit for bit

@pytest.mark.parametrize("target", ["x", "y", "xy", "Xy"])
@pytest.mark.parametrize("agg", ["mean", "max", "geometric"])
@pytest.mark.parametrize("y_kind", ["1d", "2d", "col"])
@pytest.mark.parametrize("factor", [2.6, 0.45, 1.0])
@pytest.mark.parametrize("shuffle", [True, False])
def test_matches_reference(target, agg, y_kind, factor, shuffle):
    X, y = make_data(y_kind=y_kind)
    sw = np.random.RandomState(5).uniform(0.5, 2.0, size=len(X))
    for mode in ("passthrough", "generate", "GENERATE"):
        for weights in (None, sw):
            (X_out, y_out, w_out), _ = run_both(
                X, y, factor=factor, shuffle=shuffle, target=target, agg=agg,
                sample_weight=weights, sample_weight_mode=mode)
            assert y_out.ndim == np.asarray(y).ndim


@pytest.mark.parametrize(
    "kwargs",
    [
        {"n_bins": 7},
        {"n_bins": "fd"},
        {"n_bins": "sturges"},
        {"n_bins": "doane"},
        {"n_bins": np.int64(3), "x_bins": 12},
        # explicit edges: values below the first and above the last edge
        {"x_bins": [0.5, 1.0, 2.0, 3.0], "y_bins": [1.0, 2.0]},
        {"x_bins": np.array([1, 2, 4]), "y_bins": [0, 1, 5]},  # integer edges
        {"x_bins": np.array([0.5, 1.5, 3.0], dtype=np.float32)},
        {"x_bins": [0.0, 1.0, 1.0, 2.0, 8.0]},  # a repeated edge
        {"y_bins": [1.0]},  # a single edge: no bins, every row weighs 1.0
        {"x_bins": [1.0], "y_bins": [2.0]},
        {"smoothing_coeff": 0.0},
        {"smoothing_coeff": 1e-300, "x_bins": [0.5, 1.0, 9.0]},
        {"smoothing_coeff": 25.0, "agg": "max"},
    ],
)
@pytest.mark.parametrize("agg", ["mean", "max", "geometric"])
@pytest.mark.parametrize("factor", [3.0, 0.5])
def test_bin_settings(kwargs, agg, factor):
    X, y = make_data(y_kind="2d", seed=3)
    kwargs = {"agg": agg, **kwargs}
    with np.errstate(divide="ignore", over="ignore"):
        for mode in ("passthrough", "generate"):
            run_both(X, y, factor=factor, target="xy", sample_weight_mode=mode, **kwargs)


@pytest.mark.parametrize(
    "X_dtype, y",
    [
        (np.float32, None),
        (np.int64, None),
        (np.int8, None),
        (np.float64, np.arange(40) % 7),  # integer targets
        (np.float64, (np.arange(40) % 5).astype(np.uint8)),
        (np.float64, np.linspace(-1, 1, 40).astype(np.float32)),
        (np.float64, np.asfortranarray(np.arange(80.0).reshape(40, 2) ** 1.5)),
        (np.float64, np.arange(120.0)[::3]),  # a strided one-dimensional y
        (np.float64, np.arange(40).astype(object)),
    ],
)
def test_dtypes_and_layouts(X_dtype, y):
    rs = np.random.RandomState(1)
    X = (rs.uniform(0, 30, size=(40, 3))).astype(X_dtype)
    if y is None:
        y = rs.normal(size=40)
    for order in ("C", "F"):
        Xo = np.asarray(X, order=order)
        for factor in (2.0, 0.7):
            for mode in ("passthrough", "generate"):
                run_both(Xo, y, factor=factor, target="xy", n_bins=6, sample_weight_mode=mode)


def test_non_finite_targets_with_explicit_edges():
    # NaN sorts after every edge (last bin); infinities go to the end bins.
    X, _ = make_data(n=12)
    y = np.array([0.1, np.nan, 0.5, np.inf, -np.inf, 0.9, 0.2, 0.3, np.nan, 0.8, 0.4, 0.6])
    for agg in ("mean", "max", "geometric"):
        for mode in ("passthrough", "generate"):
            run_both(X, y, factor=2.0, y_bins=[0.0, 0.25, 0.5, 1.0], agg=agg,
                     sample_weight_mode=mode)
    # With edges taken from the data numpy refuses the range.
    with pytest.raises(ValueError, match="range"):
        histogram_augment(X, y, factor=2.0)


def test_wide_data_matches_reference():
    # Big enough for the kernels' unlocked path and both search strategies.
    rs = np.random.RandomState(7)
    X = rs.standard_t(3, size=(70_000, 4))
    X[:, 1] = np.round(X[:, 1])  # many ties on bin edges
    y = np.column_stack([rs.lognormal(size=70_000), rs.randint(0, 9, 70_000)])
    for agg in ("geometric", "mean", "max"):
        for mode in ("passthrough", "generate"):
            run_both(X, y, factor=1.3, target="xy", agg=agg, seed=2, sample_weight_mode=mode)
    run_both(X, y, factor=0.3, target="xy", x_bins=[-3, -1, -0.5, 0, 0.1, 4], seed=3)


@pytest.mark.parametrize("n", [1, 2, 3, 9])
def test_few_rows_many_columns(n):
    # numpy may reduce a matrix this narrow along its other axis; the
    # combined weights must still come out the same.
    rs = np.random.RandomState(n)
    X = rs.uniform(size=(n, 12))
    y = rs.uniform(size=(n, 3))
    for agg in ("mean", "max", "geometric"):
        for factor in (2.5, 0.5):
            run_both(X, y, factor=factor, target="xy", agg=agg, sample_weight_mode="generate")
            run_both(X, y, factor=factor, target="xy", agg=agg)


def test_same_seed_same_result_and_generator_advances():
    X, y = make_data()
    a = histogram_augment(X, y, factor=2.0, random_state=11)
    b = histogram_augment(X, y, factor=2.0, random_state=11)
    for u, v in zip(a, b):
        assert_same_array(u, v)
    rng = np.random.RandomState(11)
    first = histogram_augment(X, y, factor=2.0, random_state=rng)
    second = histogram_augment(X, y, factor=2.0, random_state=rng)
    assert not np.array_equal(first[0], second[0])
    assert_same_array(first[0], a[0])


# ------------------------------------------------ passthrough row selection

def test_passthrough_shrinking_and_growing_rows():
    X = np.arange(30.0).reshape(10, 3)
    y = np.arange(10.0)
    sw = np.arange(10.0) + 1
    X_s, y_s, w_s = histogram_augment(X, y, factor=0.6, random_state=0, sample_weight=sw)
    assert len(set(y_s.tolist())) == 6  # drawn without replacement
    assert np.array_equal(X_s[:, 0] / 3, y_s) and np.array_equal(w_s, y_s + 1)

    X_g, y_g, w_g = histogram_augment(X, y, factor=2.5, shuffle=False, random_state=0,
                                      sample_weight=sw)
    assert X_g.shape == (25, 3)
    assert np.array_equal(X_g[:10], X) and np.array_equal(w_g[:10], sw)
    assert np.array_equal(X_g[:, 0] / 3, y_g) and np.array_equal(w_g, y_g + 1)

    # Weights keep their dtype; a list of weights works like an array.
    w_int = histogram_augment(X, y, factor=2.0, random_state=0,
                              sample_weight=list(range(10)))[2]
    assert w_int.dtype == np.asarray(list(range(10))).dtype


def test_passthrough_does_not_test_weights():
    X, y = make_data(n=10)
    negative = -np.ones(10)
    assert np.array_equal(histogram_augment(X, y, factor=2.0, sample_weight=negative,
                                            random_state=0)[2], -np.ones(20))
    # Only their length is tested: one weight per row, each row of a 2-D
    # weight array travelling with its row.
    run_both(X, y, factor=2.0, sample_weight=np.arange(20.0).reshape(10, 2))


def test_inputs_never_written():
    X, y = make_data(y_kind="2d")
    sw = np.ones(len(X))
    copies = X.copy(), y.copy(), sw.copy()
    for factor in (3.0, 0.5, 1.0):
        for mode in ("passthrough", "generate"):
            histogram_augment(X, y, factor=factor, target="xy", sample_weight=sw,
                              sample_weight_mode=mode, random_state=0)
    for a, b in zip((X, y, sw), copies):
        assert_same_array(a, b)


def test_n_target_one():
    X, y = make_data(n=10)
    X_out, y_out, _ = histogram_augment(X, y, factor=0.05, random_state=0)
    assert X_out.shape == (1, 3) and y_out.shape == (1,)
    w = histogram_augment(X, y, factor=0.05, sample_weight_mode="generate")[2]
    assert np.isclose(w.sum(), 1.0)


def test_fewer_nonzero_probabilities_than_rows_wanted():
    # smoothing 0 with explicit edges: one empty end bin holds a row, whose
    # infinite weight makes the sum unusable, so sampling turns uniform.
    X = np.zeros((6, 1))
    y = np.array([5.0, 0.5, 0.6, 0.7, 0.8, 0.9])
    with np.errstate(divide="ignore"):
        _, msgs = run_both(X, y, factor=0.5, y_bins=[0.0, 1.0, 2.0], smoothing_coeff=0.0)
    assert msgs == [(UserWarning, BAD_SUM_MSG)]


# -------------------------------------------------------- generate weights

class _NumpyWithCounts:
    """numpy, except that every histogram has the given counts and edges."""

    def __init__(self, counts, edges):
        self._counts, self._edges = np.array(counts), np.array(edges, dtype=float)

    def __getattr__(self, name):
        return getattr(np, name)

    def histogram(self, values, bins):
        return self._counts.copy(), self._edges.copy()


def test_generate_worked_example(monkeypatch):
    # Counts 9, 3, 1, 0 with smoothing 3 weigh the four rows 1/12, 1/6, 1/4,
    # 1/3: probabilities 0.1, 0.2, 0.3 and 0.4.
    monkeypatch.setattr(hmod, "np", _NumpyWithCounts([9, 3, 1, 0], [0, 1, 2, 3, 4]))
    X = np.zeros((4, 2))
    y = np.array([0.5, 1.5, 2.5, 3.5])
    kw = dict(smoothing_coeff=3.0, sample_weight_mode="generate")
    X_out, y_out, w = histogram_augment(X, y, factor=2.0, **kw)
    np.testing.assert_allclose(w, [1.4, 1.8, 2.2, 2.6], rtol=1e-12)
    assert np.array_equal(X_out, X) and X_out is not X and np.array_equal(y_out, y)
    w = histogram_augment(X, y, factor=2.0, sample_weight=[1, 1, 1, 2], **kw)[2]
    np.testing.assert_allclose(w, np.array([1.4, 1.8, 2.2, 5.2]) * 8 / 10.6, rtol=1e-12)
    assert np.isclose(w.sum(), 8.0)
    w = histogram_augment(X, y, factor=0.5, **kw)[2]
    np.testing.assert_allclose(w, [0.2, 0.4, 0.6, 0.8], rtol=1e-12)


def test_generate_draws_nothing_and_ignores_shuffle():
    X, y = make_data(y_kind="2d")
    rng = np.random.RandomState(0)
    state = rng.get_state()
    a = histogram_augment(X, y, factor=3.0, random_state=rng, sample_weight_mode="generate")
    b = histogram_augment(X, y, factor=3.0, random_state=5, shuffle=False,
                          sample_weight_mode="generate")
    assert np.array_equal(rng.get_state()[1], state[1])
    for u, v in zip(a, b):
        assert_same_array(u, v)
    assert np.array_equal(a[0], X) and a[2].shape == (len(X),) and np.isclose(a[2].sum(), 180)


@pytest.mark.parametrize("bad", [np.zeros(60), np.r_[np.nan, np.ones(59)],
                                 np.r_[np.inf, np.ones(59)]])
@pytest.mark.parametrize("factor", [2.0, 0.5])
def test_generate_unusable_weight_total_gives_uniform(bad, factor):
    X, y = make_data()
    w = histogram_augment(X, y, factor=factor, sample_weight=bad,
                          sample_weight_mode="generate")[2]
    assert np.array_equal(w, np.full(60, round(60 * factor) / 60))


@pytest.mark.parametrize(
    "sample_weight, message",
    [
        (np.ones((60, 1)), "sample_weight should have shape (60,), got (60, 1)"),
        (2.0, "sample_weight should have shape (60,), got ()"),
        (np.ones(59), "sample_weight should have shape (60,), got (59,)"),
        (np.r_[-1.0, np.ones(59)], "sample_weight must be non-negative"),
    ],
)
def test_generate_weight_errors(sample_weight, message):
    X, y = make_data()
    with pytest.raises(ValueError) as err:
        histogram_augment(X, y, factor=2.0, sample_weight=sample_weight,
                          sample_weight_mode="generate")
    assert str(err.value) == message


# ------------------------------------------------------------ early returns

@pytest.mark.parametrize(
    "X, y, shape",
    [
        ([], [], (0, 1)),
        (np.zeros((0, 4)), [1, 2, 3], (0, 4)),
        ([], [1, 2], (0, 1)),
        (np.zeros((0, 4)), np.zeros((0, 2)), (0, 1)),
    ],
)
def test_empty_input(X, y, shape):
    for mode in ("passthrough", "consume", "nonsense"):
        with pytest.warns(UserWarning, match=EMPTY_MSG) as rec:
            out = histogram_augment(X, y, sample_weight=[1.0], sample_weight_mode=mode)
        assert len(rec) == 1
        assert out[0].dtype == np.float64 and out[0].shape == shape
        for arr in out[1:]:
            assert arr.dtype == np.float64 and arr.shape == (0,)


def test_empty_targets_keep_feature_columns_and_dtype():
    X = np.arange(6, dtype=np.int32).reshape(3, 2)
    with pytest.warns(UserWarning, match=EMPTY_MSG):
        X_out, y_out, w_out = histogram_augment(X, np.zeros((0, 2)))
    assert X_out.shape == (0, 2) and X_out.dtype == np.int32
    assert y_out.shape == (0,) and w_out.shape == (0,)


def test_equal_size_return():
    X, y = make_data(n=10)
    sw = np.arange(10.0)
    for factor in (1.0, 1.04):
        # No shuffle: copies of the data, the caller's very weights, no draw.
        rng = np.random.RandomState(0)
        X_out, y_out, w_out = histogram_augment(X, y, factor=factor, shuffle=False,
                                                sample_weight=sw, random_state=rng)
        assert np.array_equal(X_out, X) and X_out is not X
        assert np.array_equal(y_out, y) and y_out is not y
        assert w_out is sw
        assert np.array_equal(rng.get_state()[1], np.random.RandomState(0).get_state()[1])
        # Shuffle: one shuffle of the row numbers, everything reordered alike.
        run_both(X, y, factor=factor, sample_weight=sw)
    # target and agg are not looked at; generate hands the weights on.
    out = histogram_augment(X, y, factor=1.0, target="z", agg="nope", shuffle=False,
                            sample_weight=sw, sample_weight_mode="Generate")
    assert out[2] is sw
    assert histogram_augment(X, y, factor=1.0, sample_weight_mode="generate")[2] is None


# ---------------------------------------------- warnings and fallbacks

def test_no_used_column_gives_uniform_probabilities():
    X, _ = make_data(n=8)
    y = np.zeros((8, 0))
    for agg in ("geometric", "bogus"):
        (_, _, w), msgs = run_both(X, y, factor=0.5, agg=agg, sample_weight_mode="generate")
        assert msgs == [(UserWarning, NO_WEIGHTS_MSG)]
        assert np.array_equal(w, np.full(8, 0.5))


@pytest.mark.parametrize("agg", ["mean", "max"])
def test_tiny_weight_sum_gives_uniform_probabilities(agg):
    X, y = make_data(n=50)
    (_, _, w), msgs = run_both(X, y, factor=2.0, smoothing_coeff=1e15, agg=agg,
                               sample_weight_mode="generate")
    assert msgs == [(UserWarning, BAD_SUM_MSG)]
    assert np.array_equal(w, np.full(50, 2.0))
    # the geometric floor keeps the sum above the threshold
    _, msgs = run_both(X, y, factor=2.0, smoothing_coeff=1e15)
    assert msgs == []


@pytest.mark.parametrize("bins", [{"n_bins": 10**12}, {"x_bins": 10**12, "y_bins": 4},
                                  {"y_bins": 10**11}])
def test_memory_error_falls_back_to_100_bins(bins):
    X, y = make_data(n=40, d=2)
    (_, _, _), msgs = run_both(X, y, factor=2.0, target="xy", **bins)
    n_memory = sum(m == (RuntimeWarning, MEMORY_MSG) for m in msgs)
    assert n_memory == {"n_bins": 3, "x_bins": 2, "y_bins": 1}[next(iter(bins))]


def test_bin_count_numpy_cannot_even_size_propagates():
    # Not a MemoryError: numpy's own ValueError reaches the caller.
    X, y = make_data(n=10)
    with pytest.raises(ValueError, match="too big"):
        histogram_augment(X, y, factor=2.0, n_bins=2**62)


def test_bad_agg_raised_after_every_histogram():
    X, y = make_data(n=30, d=2)
    with pytest.warns(RuntimeWarning, match="Falling back") as rec:
        with pytest.raises(ValueError) as err:
            histogram_augment(X, y, factor=2.0, target="xy", n_bins=10**12, agg="Mean")
    assert str(err.value) == "Unsupported agg='Mean'. Expected one of ['geometric','mean','max']"
    assert len(rec) == 3


# ------------------------------------------------------------- input errors

@pytest.mark.parametrize(
    "call, exc, message",
    [
        (dict(target="yx"), ValueError, "target must be one of {'x','y','xy'}"),
        (dict(target=""), ValueError, "target must be one of {'x','y','xy'}"),
        (dict(agg="median"), ValueError,
         "Unsupported agg='median'. Expected one of ['geometric','mean','max']"),
        (dict(sample_weight_mode="consume"), ValueError,
         "histogram_augment does not support sample_weight_mode='consume'"),
        (dict(sample_weight_mode="CONSUME"), ValueError,
         "histogram_augment does not support sample_weight_mode='consume'"),
        (dict(sample_weight_mode=None), ValueError,
         "sample_weight_mode must be one of {'passthrough','consume','generate'}"),
        (dict(sample_weight_mode="weights"), ValueError,
         "sample_weight_mode must be one of {'passthrough','consume','generate'}"),
        (dict(y=np.zeros((5, 1, 2))), ValueError, "Target y must be 1D or 2D, got 3D"),
        (dict(y=np.zeros(4)), ValueError,
         "X and y have inconsistent numbers of samples: X has 5 samples, y has 4 samples"),
        (dict(n_bins=10.0), TypeError, None),  # numpy refuses a float bin count
        (dict(X=[[1.0, np.nan]] * 5), ValueError, None),
        (dict(X=np.arange(5.0)), ValueError, None),
        (dict(X=np.zeros((5, 0))), ValueError, None),
        (dict(X=np.zeros(())), TypeError, None),
    ],
)
def test_input_errors(call, exc, message):
    kwargs = dict(X=np.arange(10.0).reshape(5, 2), y=np.arange(5.0), factor=2.0)
    kwargs.update(call)
    with pytest.raises(exc) as err:
        histogram_augment(**kwargs)
    if message is not None:
        assert str(err.value) == message


def test_non_finite_or_non_numeric_targets_raise():
    X = np.arange(8.0).reshape(4, 2)
    for y in ([1.0, np.nan, 2.0, 3.0], [1.0, np.inf, 2.0, 3.0]):
        with pytest.raises(ValueError):
            histogram_augment(X, y, factor=2.0)
    with pytest.raises(TypeError):
        histogram_augment(X, ["a", "b", "c", "d"], factor=2.0)
    # target "x" leaves the labels alone
    out = histogram_augment(X, np.array(["a", "b", "c", "d"]), factor=2.0, target="x",
                            random_state=0)
    assert out[1].dtype.kind == "U" and out[1].shape == (8,)


@pytest.mark.parametrize(
    "kwargs",
    [dict(factor=0), dict(factor=-1.0), dict(smoothing_coeff=-1.0), dict(n_bins=0),
     dict(n_bins=None), dict(target=3), dict(agg=None), dict(x_bins=0.5), dict(shuffle="yes"),
     dict(random_state="seed")],
)
def test_parameter_validation(kwargs):
    X, y = make_data(n=10)
    with pytest.raises(ValueError, match="parameter of histogram_augment"):
        histogram_augment(X, y, **kwargs)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(factor=0), "factor must be > 0.0, got 0"),
        (dict(factor=-2.5), "factor must be > 0.0, got -2.5"),
        (dict(smoothing_coeff=-1), "smoothing_coeff must be >= 0.0, got -1"),
        (dict(factor=0.0, smoothing_coeff=-1), "factor must be > 0.0, got 0.0"),
    ],
)
def test_body_checks_when_validation_is_skipped(kwargs, message):
    X, y = make_data(n=10)
    with sklearn.config_context(skip_parameter_validation=True):
        with pytest.raises(ValueError) as err:
            histogram_augment(X, y, **kwargs)
    assert str(err.value) == message
    # also checked before the empty-input return
    with sklearn.config_context(skip_parameter_validation=True):
        with pytest.raises(ValueError):
            histogram_augment([], [], **kwargs)


def test_skipped_validation_lets_other_values_reach_the_body():
    X, y = make_data(n=10)
    sklearn.set_config(skip_parameter_validation=True)
    try:
        run_both(X, y, factor=2.0, target="X", n_bins=np.array([0.0, 2.0, 4.0, 9.0]))
        with pytest.raises(ValueError, match="target must be one of"):
            histogram_augment(X, y, factor=2.0, target=None)
    finally:
        sklearn.set_config(skip_parameter_validation=False)


def test_skipped_validation_reads_shuffle_only_where_a_path_uses_it():
    X, y = make_data(n=10)
    ambiguous = np.array([True, False])  # its truth value raises
    with sklearn.config_context(skip_parameter_validation=True):
        # "generate" never reads it; a bad target is found before it would be.
        run_both(X, y, factor=2.0, shuffle=ambiguous, sample_weight_mode="generate")
        with pytest.raises(ValueError, match="target must be one of"):
            histogram_augment(X, y, factor=2.0, shuffle=ambiguous, target="z")
        # "passthrough" reads it after the row draw (and, growing, after the
        # weights are gathered); at equal size before any draw.
        for kwargs in (dict(factor=2.0, sample_weight=np.arange(3.0)), dict(factor=2.0),
                       dict(factor=0.5), dict(factor=1.0)):
            rng, expected = np.random.RandomState(0), np.random.RandomState(0)
            errors = []
            for func, state in ((histogram_augment, rng), (reference_histogram_augment, expected)):
                with pytest.raises((ValueError, IndexError)) as err:
                    func(X, y, shuffle=ambiguous, random_state=state, **kwargs)
                errors.append((err.type, str(err.value)))
            assert errors[0] == errors[1]
            assert_same_state(rng, expected)


def test_signature_and_identity():
    import inspect

    params = inspect.signature(histogram_augment).parameters
    assert list(params) == ["X", "y", "n_bins", "random_state", "factor", "shuffle",
                            "smoothing_coeff", "target", "x_bins", "y_bins", "agg",
                            "sample_weight", "sample_weight_mode"]
    assert params["sample_weight_mode"].kind is inspect.Parameter.KEYWORD_ONLY
    assert params["factor"].default == 10.0 and params["n_bins"].default == "auto"
    assert histogram_augment.__module__ == "tavlo.augmentation._histogram_augmentation"
    assert pickle.loads(pickle.dumps(histogram_augment)) is histogram_augment
    with pytest.raises(TypeError):
        histogram_augment(np.zeros((3, 1)), np.zeros(3), "auto", None, 2.0, True, 1.0, "y",
                          None, None, "mean", None)


# ------------------------------------------------------ private functions

@pytest.mark.parametrize(
    "values, bins",
    [
        (np.array([0.0, 1.0, 2.0, 3.0, 10.0]), [0, 1, 5]),
        (np.array([-3.0, 0.0, 0.5, 1.0, 2.0, 2.0, 7.0]), [0.0, 0.5, 1.0, 2.0]),
        (np.array([1.0, 1.0, 1.0]), "auto"),  # all equal: same weight everywhere
        (np.arange(50.0) ** 2, 9),
        (np.arange(50.0)[::-2], "fd"),
        ([3, 1, 4, 1, 5, 9, 2, 6], 3),
        (np.arange(20, dtype=np.int8), [0.5, 3.5, 10.0]),
        (np.arange(20, dtype=np.uint64) * 10**17, 4),
        (np.linspace(0, 1, 30, dtype=np.float32), 5),
        (np.array([0.2, 0.1, np.nan, 0.7, np.inf, -np.inf]), [0.0, 0.5, 1.0]),
        (np.array([0.2, 0.1, np.nan, 0.7, np.inf, -np.inf]), [-np.inf, 0.5, np.inf]),
        (np.array([1.0, 2.0, 3.0]), [2.0]),  # no bins: ones
        (np.array([1.0, 2.0, 3.0], dtype=object), 2),
        (np.arange(12.0).reshape(3, 4), 3),
        (np.array([]), 3),
    ],
)
def test_compute_histogram_weights_for_column(values, bins):
    for s in (1.0, 0.0, 2.5):
        with np.errstate(divide="ignore"):
            got = hmod._compute_histogram_weights_for_column(values, bins, s)
            want = reference_column_weights(values, bins, s)
        assert_same_array(got, want)


def test_compute_histogram_weights_memory_error_and_errors():
    values = np.arange(30.0)
    with pytest.warns(RuntimeWarning, match="Falling back to 100 bins") as rec:
        got = hmod._compute_histogram_weights_for_column(values, 10**15, 1.0)
    assert len(rec) == 1
    assert_same_array(got, reference_column_weights(values, 100, 1.0))
    with pytest.raises(ValueError):
        hmod._compute_histogram_weights_for_column(values, [3.0, 1.0], 1.0)
    with pytest.raises(ValueError, match="could not convert string to float"):
        hmod._compute_histogram_weights_for_column(values, 4, "x")


def test_aggregate_weights():
    rs = np.random.RandomState(0)
    vectors = [rs.uniform(0, 1e-11, 20), rs.uniform(0, 2, 20), np.full(20, np.inf)]
    for agg in ("mean", "max", "geometric"):
        for k in (1, 2, 3):
            assert_same_array(hmod._aggregate_weights(vectors[:k], agg),
                              reference_aggregate(vectors[:k], agg))
    assert hmod._aggregate_weights([], "anything") is None
    with pytest.raises(ValueError) as err:
        hmod._aggregate_weights([np.ones(3)], "Max")
    assert str(err.value) == "Unsupported agg='Max'. Expected one of ['geometric','mean','max']"
    with pytest.raises(ValueError):  # stacked before agg is looked at
        hmod._aggregate_weights([np.ones(3), np.ones(4)], "bogus")


def test_validate_histogram_params():
    bins, factor, smooth = object(), 2.0, 0.0
    out = hmod._validate_histogram_params(bins, factor, smooth)
    assert type(out) is tuple and all(a is b for a, b in zip(out, (bins, factor, smooth)))
    nan = float("nan")
    assert hmod._validate_histogram_params(1, nan, nan)[1] is nan
    with pytest.raises(ValueError, match=r"^factor must be > 0\.0, got 0$"):
        hmod._validate_histogram_params(1, 0, -1)
    with pytest.raises(ValueError, match=r"^smoothing_coeff must be >= 0\.0, got -0\.5$"):
        hmod._validate_histogram_params(1, 1, -0.5)


def test_ensure_1d_target():
    assert hmod._ensure_1d_target(3.0).shape == (1,)
    assert hmod._ensure_1d_target([[1], [2]]).tolist() == [1, 2]
    assert hmod._ensure_1d_target([1, 2, 3]).tolist() == [1, 2, 3]
    with pytest.raises(ValueError) as err:
        hmod._ensure_1d_target(np.zeros((2, 3)))
    assert str(err.value) == "Target y must be 1D or 2D with single column, got shape (2, 3)"
    with pytest.raises(ValueError) as err:
        hmod._ensure_1d_target(np.zeros((2, 1, 1)))
    assert str(err.value) == "Target y must be 1D or 2D, got 3D"


def test_module_namespace():
    import warnings as warnings_module

    assert hmod.warnings is warnings_module and hmod.np is np
    for name in ("BaseEstimator", "ClassifierMixin", "RegressorMixin", "clone", "Interval",
                 "Real", "StrOptions", "validate_params", "_check_sample_weight",
                 "_num_samples", "check_array", "check_is_fitted", "check_random_state",
                 "check_X_y", "UnwrapMetaEstimatorMixin"):
        assert hasattr(hmod, name), name
    assert not hasattr(hmod, "__all__")


# --------------------------------------------------------- meta-estimators

class Recorder(RegressorMixin, BaseEstimator):
    """Records what its fit received; refuses weights when asked to."""

    def __init__(self, refuse_weights=False):
        self.refuse_weights = refuse_weights

    def fit(self, X, y, **kwargs):
        if self.refuse_weights and "sample_weight" in kwargs:
            raise TypeError("no weights here")
        self.X_, self.y_, self.kwargs_ = X, y, kwargs
        return self

    def predict(self, X):
        self.predicted_with_ = X
        return np.zeros(len(X))


META = [HistogramAugmentedRegressor, HistogramAugmentedClassifier]


def test_constructor_defaults_and_constraints():
    for cls in META:
        est = cls(Ridge())
        params = est.get_params(deep=False)
        assert list(params) == sorted(params)  # sklearn sorts; check the values
        assert params == dict(estimator=params["estimator"], n_bins="auto", random_state=None,
                              factor=10.0, shuffle=True, smoothing_coeff=1.0, target="y",
                              x_bins=None, y_bins=None, agg="geometric",
                              sample_weight_mode="passthrough", store_augmented=False)
        table = cls._parameter_constraints
        assert list(table) == ["estimator", "n_bins", "random_state", "factor", "shuffle",
                               "smoothing_coeff", "target", "x_bins", "y_bins", "agg",
                               "sample_weight_mode", "store_augmented"]
        assert table["x_bins"][0] is None and table["n_bins"][1] is str
        assert table["sample_weight_mode"][0].options == {"passthrough", "generate"}
        assert cls.__mro__[1].__name__ == "UnwrapMetaEstimatorMixin"
        assert cls.__module__ == "tavlo.augmentation._histogram_augmentation"


def test_regressor_fit_matches_augment_function():
    X, y = make_data(y_kind="2d")
    sw = np.linspace(1, 2, 60)
    est = HistogramAugmentedRegressor(Recorder(), random_state=3, factor=2.5, target="xy",
                                      store_augmented=True)
    assert est.fit(X, y, sample_weight=sw) is est
    want = histogram_augment(X, y, random_state=3, factor=2.5, target="xy", sample_weight=sw)
    inner = est.estimator_
    assert inner.X_ is est.augmented_X_ and inner.y_ is est.augmented_y_
    assert_same_array(est.augmented_X_, want[0])
    assert_same_array(est.augmented_y_, want[1])
    assert_same_array(inner.kwargs_["sample_weight"], want[2])
    assert est.n_features_in_ == 3 and est.n_outputs_ == 2
    assert not hasattr(est.estimator, "X_")  # the wrapped estimator itself is not fitted


@pytest.mark.parametrize("y_kind, n_outputs", [("1d", 1), ("col", 1), ("2d", 2)])
def test_regressor_n_outputs(y_kind, n_outputs):
    X, y = make_data(y_kind=y_kind)
    est = HistogramAugmentedRegressor(LinearRegression(), factor=1.5, random_state=0).fit(X, y)
    assert est.n_outputs_ == n_outputs
    assert est.predict(X).shape == LinearRegression().fit(X, y).predict(X).shape


def test_weights_reach_inner_fit_only_when_there_are_some():
    X, y = make_data()
    est = HistogramAugmentedRegressor(Recorder(), factor=2.0).fit(X, y)
    assert est.estimator_.kwargs_ == {}
    est = HistogramAugmentedRegressor(Recorder(), factor=2.0,
                                      sample_weight_mode="generate").fit(X, y)
    assert est.estimator_.kwargs_["sample_weight"].shape == (60,)
    # a fit that refuses weights is retried without them
    est = HistogramAugmentedRegressor(Recorder(refuse_weights=True), factor=2.0,
                                      sample_weight_mode="generate").fit(X, y)
    assert est.estimator_.kwargs_ == {}


def test_regressor_checks_weights_classifier_passes_them_on(monkeypatch):
    X, y = make_data(n=20)
    seen = []
    original = hmod.histogram_augment

    def spy(*args, **kwargs):
        seen.append(kwargs["sample_weight"])
        return original(*args, **kwargs)

    monkeypatch.setattr(hmod, "histogram_augment", spy)
    weights = [1] * 19 + [-1]
    HistogramAugmentedRegressor(Recorder(), factor=2.0).fit(X, y, sample_weight=weights)
    assert seen[-1].dtype == np.float64 and seen[-1][-1] == -1.0
    labels = (y > 1).astype(int)
    HistogramAugmentedClassifier(LogisticRegression(), factor=2.0).fit(X, labels,
                                                                       sample_weight=weights)
    assert seen[-1] is weights
    with pytest.raises(ValueError):
        HistogramAugmentedRegressor(Recorder()).fit(X, y, sample_weight=np.ones(3))


def test_classifier():
    X, y = make_data()
    labels = np.where(y > np.median(y), "big", "small")
    est = HistogramAugmentedClassifier(LogisticRegression(), factor=2.0, target="x",
                                       random_state=0, store_augmented=True).fit(X, labels)
    assert not hasattr(est, "n_outputs_")
    assert est.classes_ is est.estimator_.classes_
    assert est.augmented_X_.shape == (120, 3) and est.augmented_y_.dtype.kind == "U"
    assert set(est.predict(X)) <= {"big", "small"}
    assert est.score(X, labels) > 0.5
    with pytest.raises(ValueError):  # a single label column only
        HistogramAugmentedClassifier(LogisticRegression()).fit(X, np.c_[labels, labels])
    with pytest.raises(TypeError):  # string labels have no histogram
        HistogramAugmentedClassifier(LogisticRegression(), factor=2.0).fit(X, labels)


def test_predict_errors_and_delegation():
    X, y = make_data()
    for cls in META:
        target = y if cls is HistogramAugmentedRegressor else (y > 1).astype(int)
        est = cls(Recorder() if cls is HistogramAugmentedRegressor else LogisticRegression(),
                  factor=1.5, random_state=0)
        with pytest.raises(NotFittedError):
            est.predict("not even an array")
        est.fit(X, target)
        with pytest.raises(ValueError) as err:
            est.predict(np.zeros((2, 5)))
        assert str(err.value) == "X has 5 features, but this estimator was fitted with 3 features"
        with pytest.raises(TypeError):
            est.predict(sparse.csr_matrix(np.zeros((2, 3))))
        assert est.unwrap() is est.estimator_
    est = HistogramAugmentedRegressor(Recorder(), factor=1.5).fit(X, y)
    est.predict([[1, 2, 3]])
    assert isinstance(est.estimator_.predicted_with_, np.ndarray)


def test_fit_parameter_errors_come_from_augment_function():
    X, y = make_data()
    for kwargs in (dict(factor=0), dict(smoothing_coeff=-1)):
        est = HistogramAugmentedRegressor(Ridge(), **kwargs)  # construction accepts anything
        with pytest.raises(ValueError, match="parameter of histogram_augment"):
            est.fit(X, y)
        assert est.n_features_in_ == 3 and not hasattr(est, "estimator_")
    with pytest.raises(ValueError, match="does not support sample_weight_mode='consume'"):
        HistogramAugmentedRegressor(Ridge(), sample_weight_mode="consume").fit(X, y)


def test_store_augmented_kept_across_fits_and_reproducible():
    X, y = make_data()
    est = HistogramAugmentedRegressor(Ridge(), factor=2.0, random_state=4, store_augmented=True)
    first = est.fit(X, y).augmented_X_
    second = est.fit(X, y).augmented_X_
    assert first is not second and np.array_equal(first, second)
    est.set_params(store_augmented=False, factor=3.0).fit(X, y)
    assert est.augmented_X_ is second


def test_clone_and_pickle():
    X, y = make_data(y_kind="2d")
    est = HistogramAugmentedRegressor(Ridge(alpha=2.0), n_bins=5, factor=2.0, target="xy",
                                      x_bins=[0, 1, 2], random_state=1).fit(X, y)
    twin = clone(est)
    assert type(twin) is HistogramAugmentedRegressor and not hasattr(twin, "estimator_")
    assert twin.get_params()["estimator__alpha"] == 2.0 and twin.x_bins == [0, 1, 2]
    restored = pickle.loads(pickle.dumps(est))
    assert np.array_equal(restored.predict(X), est.predict(X))
    assert restored.n_outputs_ == 2 and restored.get_params()["n_bins"] == 5
