"""Arrays the package did not make: other libraries' array types, foreign
byte order, unaligned buffers, objects of the wrong type.

No buffer is read from an object that is not exactly a numpy array of the
assumed dtype and layout: other types go through numpy as in the numpy
formulation (same result, or same error with the generator in the same
state).  Reproducers that crashed the process run in a subprocess.
"""

import itertools
import json
import textwrap
import types

import numpy as np
import pytest

from sklearn.base import BaseEstimator, ClassifierMixin, RegressorMixin

import metrics_reference
import tavlo.metrics
from numpy_reference import (
    ReferenceLogarithmScaler,
    assert_same_array,
    assert_same_result,
    assert_same_state,
    reference_gaussian_augment,
    reference_histogram_augment,
    reference_moe_predict,
    reference_resample_augment,
    reference_smote_augment,
    reference_smote_classifier_set,
    reference_voting_predict,
)
from subprocesses import run_python
from tavlo.augmentation import (
    SMOTEAugmentedClassifier,
    gaussian_augment,
    histogram_augment,
    resample_augment,
    smote_augment,
)
from tavlo.ensemble import MixtureOfExpertsRegressor, VotingRegressor
from tavlo.preprocessing import LogarithmScaler

PAIRS = [(gaussian_augment, reference_gaussian_augment),
         (resample_augment, reference_resample_augment),
         (histogram_augment, reference_histogram_augment)]

# Runs each case with tavlo and with the numpy formulation and prints, as
# JSON, the cases whose outcomes differ: the exception (type and text), the
# result arrays, the generator's state afterwards.
COMPARE = """
import json, sys
import numpy as np
from numpy_reference import array_difference

def outcome(f, args, kwargs):
    rng = np.random.RandomState(0)
    try:
        result = ("returned", f(*args, random_state=rng, **kwargs))
    except Exception as exc:
        result = ("raised", type(exc).__name__, str(exc))
    return result, rng.get_state()[1].tobytes()

def same_array(g, w):
    if isinstance(w, np.ndarray) or w is None:
        return array_difference(g, w) is None
    return type(g) is type(w) and np.array_equal(np.asarray(g), np.asarray(w), equal_nan=True)

def differences(cases):
    out = []
    for label, f, ref, args, kwargs in cases:
        (got, got_state), (want, want_state) = outcome(f, args, kwargs), outcome(ref, args, kwargs)
        if got[0] == want[0] == "returned":
            same = all(same_array(g, w) for g, w in zip(got[1], want[1]))
        else:
            same = got == want
        if not same or got_state != want_state:
            out.append([label, repr(got)[:300], repr(want)[:300]])
    return out
"""


def run_compare(body, **env):
    code, out, err = run_python(COMPARE + textwrap.dedent(body), **env)
    assert code == 0, err[-3000:]
    return json.loads(out.strip().splitlines()[-1])


def test_array_api_arrays_under_dispatch():
    # check_array returns the caller's own array type under array-API
    # dispatch: every path reads it through numpy or the array's own API.
    result = run_compare("""
        import array_api_strict as xp
        import sklearn
        import tavlo.augmentation as aug
        import numpy_reference as ref
        from sklearn.linear_model import Ridge
        try:
            sklearn.set_config(array_api_dispatch=True)
        except ImportError as exc:  # array-api-compat missing (older scikit-learn)
            print(json.dumps({"skip": str(exc)}))
            sys.exit(0)
        X_np = np.random.RandomState(1).rand(40, 3)
        X, y = xp.asarray(X_np), xp.asarray(X_np[:, 0])
        cases = [(f"{name} {factor}", getattr(aug, name), getattr(ref, "reference_" + name),
                  (X, y), {"factor": factor})
                 for name in ["gaussian_augment", "resample_augment"] for factor in [0.5, 1.0, 2.0]]
        # histogram_augment begins with len(X) and len(y), which these arrays
        # do not have: the TypeError of len(), before any draw.
        untouched = np.random.RandomState(0).get_state()[1].tobytes()
        no_len = (("raised", "TypeError", "object of type 'Array' has no len()"), untouched)
        wrong = [["histogram", repr(got)[:300]]
                 for got in (outcome(aug.histogram_augment, (Xa, ya), {"factor": 2.0})
                             for Xa, ya in [(X, y), (X_np, y), (X, X_np[:, 0])])
                 if got != no_len]
        diffs = differences(cases) + wrong
        # The meta-estimators: a result or a Python exception, never a crash.
        for name in ["Gaussian", "Resample", "Histogram"]:
            for kwargs in [{}, {"target": "xy"}] if name == "Histogram" else [{}]:
                est = getattr(aug, name + "AugmentedRegressor")(Ridge(), factor=2.0, **kwargs)
                try:
                    est.fit(X, y).predict(X)
                except Exception:
                    pass
        print(json.dumps({"differences": diffs}))
    """, SCIPY_ARRAY_API="1")
    if "skip" in result:
        pytest.skip(result["skip"])
    assert result["differences"] == []


def test_any_array_type_from_check_array():
    # Whatever the module's check_array returns reaches the column reads; an
    # array type with len() (here array-api-strict's, given one) used to be
    # read as an ndarray's memory.
    result = run_compare("""
        import array_api_strict as xp
        import tavlo.augmentation._histogram_augmentation as module
        import numpy_reference as ref
        from sklearn.utils.validation import check_array
        foreign = lambda X, **kwargs: xp.asarray(check_array(X, **kwargs))
        module.check_array = ref.check_array = foreign
        rng = np.random.RandomState(1)
        X, y = rng.rand(40, 3), rng.rand(40)
        cases = [(f"{target} {factor} {agg}", module.histogram_augment,
                  ref.reference_histogram_augment, (X, y),
                  {"factor": factor, "target": target, "agg": agg})
                 for target in ["x", "y", "xy"] for factor in [0.5, 1.0, 2.0]
                 for agg in ["geometric", "max", "median"]]
        print(json.dumps(differences(cases)))
    """)
    assert result == []


@pytest.mark.parametrize("dtype", [">f8", ">f4", ">i4", ">u2", "<f8"])
@pytest.mark.parametrize("f, reference", PAIRS, ids=lambda f: getattr(f, "__name__", ""))
@pytest.mark.parametrize("factor", [0.5, 1.0, 2.5])
def test_foreign_byte_order_results_as_numpy_returns(f, reference, dtype, factor):
    rng = np.random.RandomState(0)
    X = (rng.rand(30, 3) * 10).astype(dtype)
    y = (rng.rand(30) * 10).astype(dtype)
    rng_a, rng_b = np.random.RandomState(5), np.random.RandomState(5)
    got = f(X, y, factor=factor, random_state=rng_a, sample_weight=np.arange(30.0).astype(dtype))
    want = reference(X, y, factor=factor, random_state=rng_b,
                     sample_weight=np.arange(30.0).astype(dtype))
    assert_same_result(got, want)
    assert_same_state(rng_a, rng_b)


@pytest.mark.parametrize("f, reference", PAIRS + [(smote_augment, reference_smote_augment)],
                         ids=lambda f: getattr(f, "__name__", ""))
def test_boolean_bytes_other_than_one_read_as_true(f, reference):
    # A view of raw bytes: numpy reads every nonzero byte as True.
    raw = np.array([0, 1, 2, 255, 0, 7] * 10, np.uint8)
    X = raw.view(bool).reshape(20, 3)
    y = np.arange(20.0)
    rng_a, rng_b = np.random.RandomState(4), np.random.RandomState(4)
    assert_same_result(f(X, y, factor=2.0, random_state=rng_a),
                       reference(X, y, factor=2.0, random_state=rng_b))


def unaligned(a):
    """A copy of `a` whose buffer starts one byte off alignment."""
    a = np.asarray(a)
    raw = np.zeros(a.nbytes + 1, np.uint8)
    out = np.frombuffer(raw.data, dtype=a.dtype, count=a.size, offset=1).reshape(a.shape)
    out[...] = a
    assert not out.flags.aligned
    return out


def draws_as(wrap):
    """A generator class whose index, noise and factor arrays come through
    `wrap` (a subclass may return any array; the same draws as its base)."""

    class Draws(np.random.RandomState):
        def choice(self, *args, **kwargs):
            return wrap(super().choice(*args, **kwargs))

        def permutation(self, *args, **kwargs):
            return wrap(super().permutation(*args, **kwargs))

        def randint(self, *args, **kwargs):
            return wrap(super().randint(*args, **kwargs))

        def normal(self, *args, **kwargs):
            return wrap(super().normal(*args, **kwargs))

        def rand(self, *args, **kwargs):
            return wrap(super().rand(*args, **kwargs))

    return Draws


UnalignedDraws = draws_as(unaligned)


@pytest.mark.parametrize("f, reference", PAIRS, ids=lambda f: getattr(f, "__name__", ""))
@pytest.mark.parametrize("factor", [0.5, 1.0, 3.0])
@pytest.mark.parametrize("data_aligned", [True, False])
def test_unaligned_indices_noise_and_data(f, reference, factor, data_aligned):
    rng = np.random.RandomState(0)
    X, y = rng.rand(25, 3), rng.rand(25)
    if not data_aligned:
        X, y = unaligned(X), unaligned(y)
    kwargs = dict(factor=factor)
    if f is gaussian_augment:
        kwargs.update(X_std=0.1, y_std=0.2)
    rng_a, rng_b = UnalignedDraws(3), UnalignedDraws(3)
    assert_same_result(f(X, y, random_state=rng_a, **kwargs),
                       reference(X, y, random_state=rng_b, **kwargs))
    assert_same_state(rng_a, rng_b)


def test_loader_refuses_an_object_that_is_not_a_module():
    import tavlo
    fake = types.SimpleNamespace(__name__="tavlo.augmentation", __spec__=tavlo.__spec__)
    with pytest.raises(TypeError, match="expects a module"):
        tavlo.__loader__.exec_module(fake)


# ------------------------------------------------ the later modules' inputs
#
# What a caller, a member's or an expert's predict, or a scale_func may hand
# over in place of a plain float64 array: each is read through numpy (or
# checked before any buffer read) and gives numpy's own result.

class _Subclass(np.ndarray):
    pass


_memmap_files = itertools.count()


def _memmap(a, directory):
    # A fresh file each time: a file name reused while an earlier map of it
    # is still alive would overwrite that map's contents.
    path = directory / f"m{next(_memmap_files)}"
    m = np.memmap(path, dtype=a.dtype, mode="w+", shape=a.shape)
    m[...] = a
    return m


KINDS = ["matrix", "memmap", "big-endian", "unaligned", "subclass", "list", "Fortran", "reversed"]
# numpy announces the matrix class's end on every use.
any_kind = pytest.mark.filterwarnings("ignore::PendingDeprecationWarning")


def as_kind(a, kind, tmp_path):
    """`a` (an ndarray of one or two dimensions) as an object of `kind`."""
    a = np.asarray(a)
    return {
        "matrix": lambda: np.asmatrix(a),
        "memmap": lambda: _memmap(a, tmp_path),
        "big-endian": lambda: a.astype(a.dtype.newbyteorder(">")),
        "unaligned": lambda: unaligned(a),
        "subclass": lambda: a.view(_Subclass),
        "list": lambda: a.tolist(),
        "Fortran": lambda: np.asfortranarray(a),
        "reversed": lambda: a[::-1].copy()[::-1],
    }[kind]()


class Answers(RegressorMixin, BaseEstimator):
    """A fitted member or expert whose predictions come as `kind`."""

    def __init__(self, k=0, kind="list", outputs=0, tmp_path=None):
        self.k, self.kind, self.outputs, self.tmp_path = k, kind, outputs, tmp_path

    def fit(self, X, y):
        return self

    def predict(self, X, return_std=False):
        X = np.asarray(X)
        mean, std = X[:, 0] * (self.k + 1) + 0.25 * self.k, np.abs(X[:, 1]) * (3 - self.k) + 0.5
        if self.outputs:
            mean, std = np.outer(mean, [1.0, -2.0]), np.outer(std, [1.0, 3.0])
        mean, std = (as_kind(v, self.kind, self.tmp_path) for v in (mean, std))
        return (mean, std) if return_std else mean


def same_outcome(got, want):
    """Both calls return the same arrays (or tuple of arrays), or raise the
    same exception with the same text."""
    outcomes = []
    for call in (got, want):
        try:
            outcomes.append(("returned", call()))
        except Exception as exc:
            outcomes.append(("raised", type(exc), str(exc)))
    (g, w) = outcomes
    if g[0] == w[0] == "returned":
        for a, b in zip(*(v[1] if isinstance(v[1], tuple) else (v[1],) for v in (g, w))):
            if isinstance(b, float):
                assert metrics_reference.same_result(a, b), (a, b)
            else:
                assert_same_array(a, b)
    else:
        assert g == w


@any_kind
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("outputs", [0, 2])
def test_voting_member_predictions_and_scale_func_of_any_kind(kind, outputs, tmp_path):
    X = np.random.RandomState(0).rand(30, 3)
    members = [(f"m{k}", Answers(k, kind, outputs, tmp_path)) for k in range(3)]
    voting = VotingRegressor(members, weights=[1.0, 2.0, 3.0]).fit(X, X[:, 0])
    for scale in [None, lambda p: as_kind(np.asarray(p) * 2.0, kind, tmp_path)]:
        same_outcome(lambda: voting.predict(X, return_std=True, scale_func=scale),
                     lambda: reference_voting_predict(voting.estimators_, X, [1.0, 2.0, 3.0],
                                                      return_std=True, scale_func=scale))
    weights = as_kind(np.array([1.0, 2.0, 3.0]), kind, tmp_path)
    voting.set_params(weights=weights)
    same_outcome(lambda: voting.predict(X, return_std=True),
                 lambda: reference_voting_predict(voting.estimators_, X, weights, return_std=True))


@any_kind
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("routing", ["confidence", "distance"])
@pytest.mark.parametrize("method", ["simple", "inverse_variance", "mixture"])
def test_mixture_expert_answers_of_any_kind(kind, routing, method, tmp_path):
    if kind == "matrix" and routing == "distance":
        pytest.skip("numpy's own formulation corrupts the heap on one-row matrices (numpy 2.5)")
    X = np.random.RandomState(0).rand(12, 3)
    moe = MixtureOfExpertsRegressor(Answers(), n_estimators=3, n_active=2, split="random",
                                    random_state=0, routing=routing, aggregation_method=method)
    moe.fit(X, X[:, 0])
    moe.estimators_ = [Answers(k, kind, 0, tmp_path) for k in range(3)]
    same_outcome(lambda: moe.predict(X, return_std=True), lambda: reference_moe_predict(moe, X))


@any_kind
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("name", ["log_r2_score", "mean_squared_log10_error",
                                  "fraction_of_variance_unexplained"])
def test_metric_inputs_of_any_kind(kind, name, tmp_path):
    rng = np.random.RandomState(0)
    y_true, y_pred = rng.rand(40, 2) + 0.1, rng.rand(40, 2) + 0.2
    weights = rng.rand(40)
    args = [as_kind(v, kind, tmp_path) for v in (y_true, y_pred, weights)]
    same_outcome(lambda: getattr(tavlo.metrics, name)(args[0], args[1], sample_weight=args[2]),
                 lambda: metrics_reference.REFERENCE[name](args[0], args[1], sample_weight=args[2]))


@any_kind
@pytest.mark.parametrize("kind", KINDS)
def test_logarithm_scaler_inputs_of_any_kind(kind, tmp_path):
    plain = np.random.RandomState(0).rand(30, 3) + 0.1
    X = as_kind(plain, kind, tmp_path)
    for mode in ["log10", "log1p"]:
        scaler = LogarithmScaler(mode, inverted=mode == "log1p", vmin=0.2).fit(plain)
        reference = ReferenceLogarithmScaler(scaler)
        with np.errstate(all="ignore"):
            same_outcome(lambda: scaler.transform(X), lambda: reference.transform(X))
            same_outcome(lambda: scaler.inverse_transform(X), lambda: reference.inverse_transform(X))


DRAWS = {"unaligned": unaligned, "big-endian": lambda a: a.astype(a.dtype.newbyteorder(">")),
         "subclass": lambda a: a.view(_Subclass), "list": lambda a: a.tolist()}


class Received(ClassifierMixin, BaseEstimator):
    def fit(self, X, y, sample_weight=None):
        self.received_ = (X, y, sample_weight)
        return self

    def predict(self, X):
        return np.zeros(len(X))


@any_kind
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("draws", [None, "unaligned", "big-endian", "subclass", "list"])
def test_smote_rows_and_draws_of_any_kind(kind, draws, tmp_path):
    rng = np.random.RandomState(0)
    X, y, weights = rng.rand(30, 3), rng.rand(30), rng.rand(30) + 0.1
    X_kind = as_kind(X, kind, tmp_path)
    generator = np.random.RandomState if draws is None else draws_as(DRAWS[draws])
    for mode in ["passthrough", "consume"]:
        kw = dict(factor=2.5, k_neighbors=3, sample_weight_mode=mode)
        a, b = generator(4), generator(4)
        same_outcome(lambda: smote_augment(X_kind, as_kind(y, kind, tmp_path), random_state=a,
                                           sample_weight=as_kind(weights, kind, tmp_path), **kw),
                     lambda: reference_smote_augment(X_kind, as_kind(y, kind, tmp_path),
                                                     random_state=b,
                                                     sample_weight=as_kind(weights, kind, tmp_path),
                                                     **kw))
        assert_same_state(a, b)
        labels = np.arange(30) % 3
        a, b = generator(4), generator(4)
        same_outcome(lambda: SMOTEAugmentedClassifier(Received(), random_state=a, **kw)
                     .fit(X_kind, labels, sample_weight=weights).estimator_.received_,
                     lambda: reference_smote_classifier_set(X_kind, labels, weights,
                                                            random_state=b, **kw))
        assert_same_state(a, b)
