"""Arrays the package did not make: other libraries' array types, foreign
byte order, unaligned buffers, objects of the wrong type.

No buffer is read from an object that is not exactly a numpy array of the
assumed dtype and layout: other types go through numpy as in the numpy
formulation (same result, or same error with the generator in the same
state).  Reproducers that crashed the process run in a subprocess.
"""

import json
import textwrap
import types

import numpy as np
import pytest

from numpy_reference import (
    assert_same_result,
    assert_same_state,
    reference_gaussian_augment,
    reference_histogram_augment,
    reference_resample_augment,
)
from subprocesses import run_python
from tavlo.augmentation import gaussian_augment, histogram_augment, resample_augment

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


def unaligned(a):
    """A copy of `a` whose buffer starts one byte off alignment."""
    a = np.asarray(a)
    raw = np.zeros(a.nbytes + 1, np.uint8)
    out = np.frombuffer(raw.data, dtype=a.dtype, count=a.size, offset=1).reshape(a.shape)
    out[...] = a
    assert not out.flags.aligned
    return out


class UnalignedDraws(np.random.RandomState):
    """A generator whose index and noise arrays are unaligned (a subclass
    may return any array; the same draws as its base class)."""

    def choice(self, *args, **kwargs):
        return unaligned(super().choice(*args, **kwargs))

    def permutation(self, *args, **kwargs):
        return unaligned(super().permutation(*args, **kwargs))

    def randint(self, *args, **kwargs):
        return unaligned(super().randint(*args, **kwargs))

    def normal(self, *args, **kwargs):
        return unaligned(super().normal(*args, **kwargs))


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
