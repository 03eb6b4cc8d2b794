"""Property-based comparison of each augment function with its numpy
formulation in numpy_reference.py: on random shapes, dtypes (float32,
integers, bool, big-endian), memory layouts (Fortran order, strided views,
read-only and unaligned buffers), NaN and infinity, factors, weights and
modes, both give the same outcome -- identical arrays (values, dtype, shape)
or the same exception and text -- with the same warnings, and leave the
generator in the same state.

The example count follows the hypothesis profile (tests/conftest.py).  A
module joins by adding a Case: its function, its reference and a strategy
for its keyword arguments.
"""

import dataclasses
import warnings
from typing import Callable

import numpy as np
import pytest
from hypothesis import event, given
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from numpy_reference import (
    array_difference,
    reference_gaussian_augment,
    reference_histogram_augment,
    reference_resample_augment,
    reference_smote_augment,
)
from tavlo.augmentation import gaussian_augment, histogram_augment, resample_augment, smote_augment

DTYPES = ["float64", "float32", "int64", "int32", "int8", "uint8", "bool", ">f8", ">i4", ">f4"]
LAYOUTS = ["C", "F", "strided", "read-only", "unaligned"]


def laid_out(a, layout):
    """`a` with the same values in the given memory layout."""
    if layout == "F":
        return np.asfortranarray(a)
    if layout == "strided":
        return np.repeat(a, 2, axis=0)[::2]
    if layout == "read-only":
        a = a.copy()
        a.setflags(write=False)
        return a
    if layout == "unaligned" and a.dtype.itemsize > 1:
        raw = np.zeros(a.nbytes + 1, np.uint8)
        out = np.frombuffer(raw.data, dtype=a.dtype, count=a.size, offset=1).reshape(a.shape)
        out[...] = a
        return out
    return a


@st.composite
def array(draw, shape, dtypes=DTYPES, special=True):
    """An array of one of `dtypes`, sometimes holding NaN or infinity, in a
    drawn layout."""
    dtype = np.dtype(draw(st.sampled_from(dtypes)))
    if dtype.kind == "f":
        finite = st.floats(-1e3, 1e3, width=8 * dtype.itemsize, allow_subnormal=False)
        odd = st.sampled_from([np.nan, np.inf, -np.inf])
        elements = st.one_of(finite, odd) if special and draw(st.booleans()) else finite
    elif dtype.kind in "iu":
        elements = st.integers(max(np.iinfo(dtype).min, -50), min(np.iinfo(dtype).max, 50))
    else:
        elements = None
    a = draw(hnp.arrays(dtype, shape, elements=elements))
    return laid_out(a, draw(st.sampled_from(LAYOUTS)))


@st.composite
def data(draw, y_2d=True, special=True):
    """(X, y, sample_weight) of consistent length."""
    n = draw(st.integers(1, 24))
    X = draw(array((n, draw(st.integers(1, 4))), special=special))
    y_shape = (n, draw(st.integers(1, 3))) if y_2d and draw(st.booleans()) else (n,)
    y = draw(array(y_shape, special=special))
    weights = st.one_of(
        st.none(),
        array((n,), dtypes=["float64", "float32", "int64", ">f8"], special=False),
        st.just(np.linspace(-1.0, 1.0, n)),  # a negative weight
        st.just(np.zeros(n)),
        st.just(np.ones(n + 1)),  # wrong length
        st.just([1.0] * n),
    )
    return X, y, draw(weights)


FACTORS = st.one_of(st.sampled_from([0.5, 1.0, 1.5, 2.0, 3.0]), st.floats(0.05, 4.0))
MODES = st.sampled_from(["passthrough", "consume", "CONSUME", "other"])


@dataclasses.dataclass
class Case:
    function: Callable
    reference: Callable
    keywords: st.SearchStrategy
    y_2d: bool = True
    special: bool = True  # NaN and infinity in X and y


CASES = [
    Case(gaussian_augment, reference_gaussian_augment,
         st.fixed_dictionaries({
             "factor": st.one_of(FACTORS, st.sampled_from([0.0, -1.0])),
             "sample_weight_mode": MODES,
             "X_std": st.sampled_from([None, 0.0, 0.1, 2.0]),
             "y_std": st.sampled_from([None, 0.0, 0.5]),
             "rel_std": st.booleans(),
             "shuffle": st.booleans()})),
    Case(resample_augment, reference_resample_augment,
         st.fixed_dictionaries({"factor": FACTORS, "sample_weight_mode": MODES,
                                "shuffle": st.booleans()})),
    Case(histogram_augment, reference_histogram_augment,
         st.fixed_dictionaries({
             "factor": FACTORS,
             "n_bins": st.sampled_from(["auto", 1, 3, 10, "sturges"]),
             "smoothing_coeff": st.sampled_from([0.0, 0.5, 1.0]),
             "target": st.sampled_from(["x", "y", "xy", "XY", "z"]),
             "x_bins": st.sampled_from([None, 2, "auto"]),
             "y_bins": st.sampled_from([None, 4]),
             "agg": st.sampled_from(["mean", "max", "geometric", "median"]),
             "sample_weight_mode": st.sampled_from(["passthrough", "generate"]),
             "shuffle": st.booleans()})),
    Case(smote_augment, reference_smote_augment,
         st.fixed_dictionaries({
             "factor": st.one_of(st.sampled_from([1.0, 1.5, 2.0, 3.0, 0.5]), st.floats(1.0, 4.0)),
             "k_neighbors": st.sampled_from([1, 2, 5, 30]),
             "extrapolation": st.sampled_from([0.0, 0.5]),
             # A single weight fits only one-column rows; elsewhere its shape is refused.
             "distance_weights": st.sampled_from([None, [2.0]]),
             "algorithm": st.sampled_from(["auto", "brute"]),
             "sample_weight_mode": MODES,
             "shuffle": st.booleans()}),
         # The neighbour search refuses NaN and infinity before anything else.
         special=False),
]


def outcome(function, X, y, sample_weight, keywords, seed):
    """What the call gives: ("returned", result) or ("raised", type, text),
    the warnings it issued, and the generator afterwards."""
    rng = np.random.RandomState(seed)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = ("returned", function(X, y, sample_weight=sample_weight,
                                           random_state=rng, **keywords))
        except Exception as exc:
            result = ("raised", type(exc), str(exc))
    return result, [(w.category, str(w.message)) for w in caught], rng.get_state()


@pytest.mark.parametrize("case", CASES, ids=lambda c: c.function.__name__)
@given(st.data())
def test_same_outcome_as_numpy_formulation(case, draw):
    X, y, sample_weight = draw.draw(data(y_2d=case.y_2d, special=case.special), label="X, y, sample_weight")
    keywords = draw.draw(case.keywords, label="keywords")
    seed = draw.draw(st.integers(0, 2**32 - 1), label="seed")
    got, got_warnings, got_state = outcome(case.function, X, y, sample_weight, keywords, seed)
    want, want_warnings, want_state = outcome(case.reference, X, y, sample_weight, keywords, seed)
    event(want[0] if want[0] == "returned" else f"raised {want[1].__name__}")
    if want[0] == "returned" and got[0] == "returned":
        assert type(got[1]) is tuple and len(got[1]) == 3
        assert [array_difference(g, w) for g, w in zip(got[1], want[1])] == [None] * 3
    else:
        assert got == want
    assert got_warnings == want_warnings
    assert got_state[0] == want_state[0] and np.array_equal(got_state[1], want_state[1])
    assert got_state[2:] == want_state[2:]
