"""LogarithmScaler: the three modes and their clip bounds, inversion, the
options read at every call, input handling, numpy's floating-point error
reports, and the scikit-learn protocol (output containers, feature names,
pipelines, tags, cloning, pickling).

Results are compared bit for bit with the numpy formulation
(tests/numpy_reference.py).
"""

import inspect
import pickle
import warnings

import numpy as np
import pytest
import scipy.sparse as sp
from numpy_reference import ReferenceLogarithmScaler, assert_same_array
from sklearn.base import clone
from sklearn.compose import ColumnTransformer
from sklearn.exceptions import NotFittedError
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.utils._openmp_helpers import _openmp_effective_n_threads
from threadpoolctl import threadpool_limits

from tavlo.preprocessing import LogarithmScaler

NAN, INF = np.nan, np.inf


def fitted(**params):
    return LogarithmScaler(**params).fit(np.ones((1, 1)))


def quiet(fn, *args):
    with np.errstate(all="ignore"):
        return fn(*args)


# ------------------------------------------------------------ worked examples

# (parameters, input column, transform result, inverse of that result)
EXAMPLES = [
    (dict(), [1, 10, 100], [0, 1, 2], [1, 10, 100]),
    (dict(), [0, -1], [-INF, NAN], [0, NAN]),
    (dict(mode="log"), [0, -1, 1], [-INF, NAN, 0], [0, NAN, 1]),
    (dict(vmin=1.0), [0.5, 0, -3, 1000], [0, 0, 0, 3], [1, 1, 1, 1000]),
    (dict(mode="log1p"), [-1, -2, 0], [-INF, NAN, 0], [-1, NAN, 0]),
    (dict(mode="log1p", vmin=0.0), [-1, -5, -INF], [-INF, -INF, -INF], [-1, -1, -1]),
    (dict(mode="log1p", eps=0.5), [-0.9, -0.5], [np.log(0.5)] * 2, [-0.5, -0.5]),
    (dict(inverted=True), [-100], [2], [-100]),
    (dict(inverted=True, vmin=1.0), [5, -10], [0, 1], [-1, -10]),
]


@pytest.mark.parametrize("params, column, forward, back", EXAMPLES)
def test_worked_examples(params, column, forward, back):
    est = LogarithmScaler(**params).fit([[0.0]])
    X = np.array(column, dtype=float).reshape(-1, 1)
    Z = quiet(est.transform, X)
    np.testing.assert_allclose(Z.ravel(), forward, rtol=1e-15)
    np.testing.assert_allclose(quiet(est.inverse_transform, Z).ravel(), back, rtol=1e-15)


@pytest.mark.parametrize(
    "params, bound",
    [
        (dict(), None),
        (dict(mode="log", eps=3.0), None),
        (dict(vmin=2), 2.0),
        (dict(mode="log", vmin=0.0, eps=5.0), 0.0),
        (dict(mode="log1p"), None),
        (dict(mode="log1p", vmin=0.0), -1.0),
        (dict(mode="log1p", eps=0.5), -0.5),
        (dict(mode="log1p", eps=0.2, vmin=0.5), -0.5),
        (dict(mode="log1p", eps=0.5, vmin=0.2), -0.5),
    ],
)
def test_lower_bound(params, bound):
    got = LogarithmScaler(**params)._lower_bound()
    assert got == bound and type(got) is type(bound)


def test_eps_changes_nothing_in_log10_and_log():
    X = np.array([[0.0, 0.5, 2.0, -1.0]])
    for mode in ("log10", "log"):
        for vmin in (None, 1.0):
            plain = quiet(LogarithmScaler(mode, vmin=vmin).fit(X).transform, X)
            with_eps = quiet(LogarithmScaler(mode, vmin=vmin, eps=0.7).fit(X).transform, X)
            assert_same_array(with_eps, plain)


# ------------------------------------------------- bit for bit against numpy

def special_matrix(n_rows=301, n_cols=7, seed=0):
    """Entries across every domain edge: signed zeros, -1, subnormals, huge
    values, NaN (both signs), infinities, and random values around them."""
    rng = np.random.RandomState(seed)
    specials = np.array([0.0, -0.0, 1.0, -1.0, -2.0, -0.5, 5e-324, -5e-324, 1e-310, 1e300,
                         -1e300, 750.0, -750.0, 310.0, -330.0, NAN, -NAN, INF, -INF, 10.0, 100.0])
    X = np.concatenate([rng.uniform(-3, 3, n_rows * n_cols // 2),
                        np.exp(rng.uniform(-40, 40, n_rows * n_cols // 2))])
    X = np.resize(X, n_rows * n_cols)
    X[: len(specials)] = specials
    X[-len(specials):] = -specials
    return X.reshape(n_rows, n_cols)


PARAMS = [
    dict(mode=mode, inverted=inverted, **bounds)
    for mode in ("log10", "log", "log1p")
    for inverted in (False, True)
    for bounds in (dict(), dict(vmin=0.0), dict(vmin=0.3, eps=0.1), dict(eps=1.0))
]


def assert_both_directions_match(est, X):
    ref = ReferenceLogarithmScaler(est)
    with np.errstate(all="ignore"):
        assert_same_array(est.transform(X), ref.transform(X))
        Z = ref.transform(X)
        assert_same_array(est.inverse_transform(Z), ref.inverse_transform(Z))
        # Inputs far outside the exponentials' range as well.
        assert_same_array(est.inverse_transform(X), ref.inverse_transform(X))


@pytest.mark.parametrize("params", PARAMS, ids=str)
def test_identical_to_numpy(params):
    X = special_matrix()
    est = LogarithmScaler(**params).fit(X)
    assert_both_directions_match(est, X)


@pytest.mark.parametrize(
    "layout",
    ["fortran", "strided", "unaligned", "float32", "int64", "uint8", "bool", "big-endian", "list"],
)
def test_input_layouts_and_dtypes(layout):
    X = special_matrix(seed=1)
    if layout == "fortran":
        X = np.asfortranarray(X)
    elif layout == "strided":
        X = special_matrix(n_cols=14)[:, ::2]
    elif layout == "unaligned":
        buf = np.zeros(X.size * 8 + 1, dtype=np.uint8)
        X = np.frombuffer(buf[1:].data, dtype=np.float64).reshape(X.shape)
        X.flags.writeable = True
        X[...] = special_matrix(seed=1)
        assert not X.flags.aligned
    elif layout in ("float32", "uint8", "bool"):
        X = quiet(X.astype, layout)
    elif layout == "int64":
        X = np.nan_to_num(X, posinf=2**60, neginf=-(2**60)).clip(-2e18, 2e18).astype(np.int64)
    elif layout == "big-endian":
        X = X.astype(">f8")
    elif layout == "list":
        X = X[:40].tolist()
    before = np.array(X, copy=True)
    for params in (dict(), dict(mode="log1p", inverted=True, vmin=0.5)):
        est = LogarithmScaler(**params).fit(X)
        assert_both_directions_match(est, X)
        out = quiet(est.transform, X)
        assert out.dtype == np.float64 and out.shape == np.shape(X)
    # The caller's array is never written.
    np.testing.assert_array_equal(np.asarray(X), before)


def test_result_keeps_the_memory_order():
    X = np.asfortranarray(special_matrix())
    est = LogarithmScaler(vmin=1.0).fit(X)
    assert est.transform(X).flags.f_contiguous
    assert quiet(est.inverse_transform, X).flags.f_contiguous
    assert est.transform(np.ascontiguousarray(X)).flags.c_contiguous


@pytest.mark.parametrize("params", [dict(), dict(mode="log1p", eps=0.2, inverted=True)], ids=str)
def test_large_input_is_independent_of_the_thread_count(params):
    # Large enough to be split over threads.
    X = np.random.RandomState(2).uniform(-1, 50, size=(50_000, 12))
    X[::997] = special_matrix(n_rows=len(X[::997]), n_cols=12)
    est = LogarithmScaler(**params).fit(X)
    with np.errstate(all="ignore"):
        with threadpool_limits(limits=1):
            assert _openmp_effective_n_threads() == 1
            one = (est.transform(X), est.inverse_transform(X))
        many = (est.transform(X), est.inverse_transform(X))
    assert_same_array(many[0], one[0])
    assert_same_array(many[1], one[1])
    assert_both_directions_match(est, X)


# ------------------------------------------- numpy's floating-point reports

def reports(fn, X, **errstate):
    """What fn(X) reports under np.errstate(**errstate): the warnings (text and
    category) and the error (type and text), and the calls of an errcall."""
    calls = []
    seen, error = [], None
    with warnings.catch_warnings(record=True) as caught, np.errstate(call=lambda *a: calls.append(a),
                                                                     **errstate):
        warnings.simplefilter("always")
        try:
            fn(X)
        except FloatingPointError as e:
            error = str(e)
        seen = [(str(w.message), w.category) for w in caught]
    return seen, error, calls


ERRSTATES = [dict(), dict(all="ignore"), dict(divide="raise"), dict(invalid="raise"),
             dict(over="raise"), dict(under="warn", over="warn"), dict(all="call")]


@pytest.mark.parametrize("errstate", ERRSTATES, ids=str)
@pytest.mark.parametrize("params", [dict(), dict(mode="log"), dict(mode="log1p"),
                                    dict(mode="log1p", vmin=0.0), dict(vmin=1.0)], ids=str)
def test_floating_point_errors_reported_as_numpy_reports_them(params, errstate):
    X = special_matrix()
    est = LogarithmScaler(**params).fit(X)
    ref = ReferenceLogarithmScaler(est)
    assert reports(est.transform, X, **errstate) == reports(ref.transform, X, **errstate)
    assert (reports(est.inverse_transform, X, **errstate)
            == reports(ref.inverse_transform, X, **errstate))


def test_clean_input_reports_nothing():
    X = np.random.RandomState(0).uniform(0.5, 5, size=(20, 3))
    est = LogarithmScaler().fit(X)
    assert reports(est.transform, X, all="raise") == ([], None, [])
    assert reports(est.inverse_transform, X, all="raise") == ([], None, [])


# --------------------------------------------------- options at every call

def test_options_are_read_at_every_call():
    X = np.array([[1.0, 5.0], [-2.0, 0.5]])
    est = LogarithmScaler().fit(X)
    first = quiet(est.transform, X)
    est.set_params(mode="log")
    assert_same_array(quiet(est.transform, X), quiet(np.log, X))
    est.vmin = 1.0
    assert_same_array(est.transform(X), np.log(np.clip(X, 1.0, None)))
    est.set_params(mode="log10", vmin=None)
    assert_same_array(quiet(est.transform, X), first)


@pytest.mark.parametrize("method", ["fit", "transform", "inverse_transform"])
@pytest.mark.parametrize(
    "params, name",
    [
        (dict(mode="LOG10"), "mode"),
        (dict(mode="other", eps=0.5), "mode"),
        (dict(inverted="yes"), "inverted"),
        (dict(eps=-0.1), "eps"),
        (dict(eps="x"), "eps"),
        (dict(vmin=-1), "vmin"),
        (dict(vmin="x"), "vmin"),
    ],
    ids=str,
)
def test_options_set_later_are_checked_against_the_constructors_constraints(method, params, name):
    X = np.array([[1.0, 10.0]])
    est = LogarithmScaler().fit(X)
    est.set_params(**params)
    with pytest.raises(ValueError, match=f"^The '{name}' parameter of LogarithmScaler must be"):
        getattr(est, method)(X)
    assert LogarithmScaler._parameter_constraints is LogarithmScaler.__init__._skl_parameter_constraints


def test_subclass_overrides_are_used():
    calls = []

    class Sub(LogarithmScaler):
        def _forward(self, Z):
            calls.append(Z.copy())
            return super()._forward(Z)

        def _lower_bound(self):
            return 2.0

    X = np.array([[-5.0, 1.0]])
    out = Sub(inverted=True).fit(X).transform(X)
    assert_same_array(calls[0], -X)
    assert_same_array(out, np.log10(np.clip(-X, 2.0, None)))


def test_forward_set_on_the_instance_is_used():
    calls = []
    est = LogarithmScaler(inverted=True)
    original = est._forward

    def forward(Z):
        calls.append(Z.copy())
        return original(Z)

    est._forward = forward
    X = np.array([[-5.0, -1.0]])
    out = est.fit(X).transform(X)
    assert_same_array(calls[0], -X)
    assert_same_array(out, LogarithmScaler(inverted=True).fit(X).transform(X))


# ---------------------------------------------------- fitting and checks

def test_fit_records_the_column_count_only():
    est = LogarithmScaler()
    assert est.fit([[1, 2, 3]], y="ignored") is est
    assert est.n_features_in_ == 3 and type(est.n_features_in_) is int
    est.fit(np.ones((4, 2)))
    assert est.n_features_in_ == 2
    est.transform(np.ones((1, 2)))
    assert set(vars(est)) == {"mode", "inverted", "eps", "vmin", "n_features_in_"}
    # A failed fit keeps the earlier column count.
    with pytest.raises(ValueError):
        est.fit([1.0, 2.0, 3.0])
    assert est.n_features_in_ == 2


@pytest.mark.parametrize("method", ["transform", "inverse_transform"])
def test_column_count_and_fitted_checks(method):
    with pytest.raises(NotFittedError):
        getattr(LogarithmScaler(), method)([[1.0]])
    est = LogarithmScaler().fit(np.ones((2, 3)))
    with pytest.raises(ValueError) as info:
        getattr(est, method)(np.ones((2, 2)))
    assert str(info.value) == "X has 2 features, expected 3."


@pytest.mark.parametrize(
    "X, error, match",
    [
        (sp.csr_matrix(np.ones((2, 2))), TypeError, "Sparse data was passed"),
        ([1.0, 2.0], ValueError, "Expected 2D array"),
        ([["a", "b"]], ValueError, "could not convert"),
        (np.ones((0, 2)), ValueError, "0 sample"),
    ],
)
def test_input_that_check_array_refuses(X, error, match):
    est = LogarithmScaler().fit(np.ones((1, 2)))
    for fn in (LogarithmScaler().fit, est.transform, est.inverse_transform):
        with pytest.raises(error, match=match):
            fn(X)


@pytest.mark.parametrize(
    "kwargs, name",
    [
        (dict(mode="log2"), "mode"),
        (dict(mode=None), "mode"),
        (dict(inverted="yes"), "inverted"),
        (dict(eps=-0.1), "eps"),
        (dict(eps=None), "eps"),
        (dict(vmin=-1), "vmin"),
        (dict(vmin="1"), "vmin"),
    ],
)
def test_constructor_validates(kwargs, name):
    with pytest.raises(ValueError, match=f"The '{name}' parameter of LogarithmScaler.__init__"):
        LogarithmScaler(**kwargs)


def test_constructor_signature():
    sig = inspect.signature(LogarithmScaler)
    assert str(sig) == ("(mode: 'str' = 'log10', *, inverted: 'bool' = False, eps: 'float' = 0.0, "
                        "vmin: 'Optional[float]' = None) -> 'None'")
    with pytest.raises(TypeError):
        LogarithmScaler("log", True)
    est = LogarithmScaler("log1p", inverted=True, eps=0.5, vmin=2)
    assert est.get_params() == dict(mode="log1p", inverted=True, eps=0.5, vmin=2)
    assert str(inspect.signature(LogarithmScaler._forward)) == "(self, Z: 'np.ndarray') -> 'np.ndarray'"
    assert LogarithmScaler._lower_bound.__annotations__ == {"return": "Optional[float]"}


def test_clone_and_pickle():
    X = special_matrix()
    est = LogarithmScaler("log1p", inverted=True, vmin=0.2).fit(X)
    for copy in (clone(est).fit(X), pickle.loads(pickle.dumps(est))):
        assert copy.get_params() == est.get_params()
        assert_same_array(quiet(copy.transform, X), quiet(est.transform, X))


def test_transformer_tags_and_bases():
    from sklearn.base import BaseEstimator, OneToOneFeatureMixin, TransformerMixin

    assert LogarithmScaler.__bases__ == (OneToOneFeatureMixin, BaseEstimator, TransformerMixin)
    tags = LogarithmScaler().__sklearn_tags__()
    assert tags.transformer_tags is not None
    assert tags.estimator_type is None


# ------------------------------------------------------- pandas and pipelines

def test_pandas_in_and_out():
    pd = pytest.importorskip("pandas")
    df = pd.DataFrame({"a": [1.0, 10.0], "b": [100, 1000]}, index=[7, 9])
    est = LogarithmScaler().set_output(transform="pandas")
    out = est.fit_transform(df)
    assert isinstance(out, pd.DataFrame)
    assert list(out.index) == [7, 9]
    np.testing.assert_array_equal(out.to_numpy(), [[0, 2], [1, 3]])
    # No input names are kept, so the output names are scikit-learn's defaults.
    assert list(out.columns) == ["x0", "x1"]
    assert list(est.get_feature_names_out(["p", "q"])) == ["p", "q"]
    back = est.inverse_transform(out)
    assert isinstance(back, np.ndarray)
    np.testing.assert_allclose(back, df.to_numpy())


def test_in_a_pipeline_and_a_column_transformer():
    pd = pytest.importorskip("pandas")
    df = pd.DataFrame({"a": [1.0, 10.0, 100.0], "b": [2.0, 3.0, 4.0], "c": [0.0, 1.0, 2.0]})
    pipe = make_pipeline(LogarithmScaler(), StandardScaler()).set_output(transform="pandas")
    out = pipe.fit_transform(df[["a", "b"]])
    assert list(out.columns) == ["x0", "x1"]
    np.testing.assert_allclose(pipe.inverse_transform(out), df[["a", "b"]].to_numpy())

    ct = ColumnTransformer([("log", LogarithmScaler(mode="log1p"), ["a", "c"])],
                           remainder="passthrough").set_output(transform="pandas")
    out = ct.fit_transform(df)
    assert list(out.columns) == ["log__a", "log__c", "remainder__b"]
    np.testing.assert_array_equal(out["log__c"], np.log1p(df["c"]))
    assert list(ct.get_feature_names_out()) == ["log__a", "log__c", "remainder__b"]
