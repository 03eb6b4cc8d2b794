"""gaussian_augment against a plain numpy formulation of the same steps.

`reference_gaussian_augment` (tests/numpy_reference.py) writes the algorithm
out with numpy and scikit-learn calls only.  Every case runs both with
generators seeded alike and requires the same arrays (dtype, shape and every
bit), the same weights, and the generators left in the same state (so both
made the same draws in the same order).
"""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from scipy import sparse

from numpy_reference import assert_same_result, assert_same_state, reference_gaussian_augment
from tavlo.augmentation import gaussian_augment


N = 12


def make_data(kind):
    rng = np.random.RandomState(3)
    Xf = rng.normal(size=(N, 3)) * 5
    Xf[0] = 0.0  # a row of zeros: relative noise has scale 0 there
    yf = rng.normal(size=N) * 3
    if kind == "float64":
        return Xf, yf
    if kind == "float32":
        return Xf.astype(np.float32), yf.astype(np.float32)
    if kind == "int64":
        return rng.randint(-5, 6, size=(N, 3)), rng.randint(0, 4, size=N)
    if kind == "int32-y-column":
        return rng.randint(-5, 6, size=(N, 2)).astype(np.int32), rng.randint(0, 4, size=(N, 1))
    if kind == "uint8":
        return rng.randint(0, 255, size=(N, 4)).astype(np.uint8), yf
    if kind == "bool":
        return rng.rand(N, 3) > 0.5, rng.rand(N) > 0.5
    if kind == "fortran-2d-y":
        return np.asfortranarray(Xf), np.asfortranarray(np.c_[yf, -yf, 2 * yf])
    if kind == "y-column":
        return Xf, yf.reshape(-1, 1)
    if kind == "lists":
        return Xf.round(2).tolist(), yf.round(2).tolist()
    if kind == "unaligned":
        X = np.frombuffer(bytearray(8 * N * 3 + 1), np.float64, N * 3, offset=1).reshape(N, 3)
        X[...] = Xf
        assert not X.flags.aligned
        return X, yf
    if kind == "strided":
        wide = rng.normal(size=(2 * N, 6))
        return wide[::2, ::2], yf
    raise AssertionError(kind)


DATA = ["float64", "float32", "int64", "int32-y-column", "uint8", "bool", "fortran-2d-y",
        "y-column", "lists", "strided", "unaligned"]

W = "weights"        # replaced by positive float weights
W_INT = "int-list"   # a plain list of integer weights
W_NEG = "negative"   # a negative entry (passes under "passthrough")
W_ONE = "one-row"    # all zero but one row

OPTIONS = {
    "defaults": {},
    "grow-no-shuffle": dict(factor=3, shuffle=False),
    "grow-X-noise": dict(factor=3, X_std=0.1),
    "grow-X-y-noise-no-shuffle": dict(factor=3.0, X_std=0.1, y_std=0.5, shuffle=False),
    "grow-rel-noise": dict(factor=3, X_std=0.2, y_std=0.3, rel_std=True),
    "grow-rel-y-only": dict(factor=2.0, y_std=0.3, rel_std=1),
    "grow-no-noise-zero-negative": dict(factor=2.5, X_std=0, y_std=-1.0),
    "grow-numpy-scalars": dict(factor=np.float32(2.5), X_std=np.float32(0.1), y_std=np.int64(1)),
    "grow-by-one-row": dict(factor=1.1, X_std=1.0),
    "same-shuffle": dict(factor=1.0),
    "same-no-shuffle-noise-ignored": dict(factor=1, shuffle=False, X_std=1.0, y_std=1.0),
    "same-rounded": dict(factor=1.04),
    "shrink": dict(factor=0.5, X_std=1.0, y_std=1.0),
    "shrink-no-shuffle": dict(factor=0.5, shuffle=False),
    "shrink-to-one-row": dict(factor=0.04),
    "consume-no-weights": dict(factor=3, sample_weight_mode="consume"),
    "consume-upper-noise": dict(factor=3, sample_weight=W, sample_weight_mode="CONSUME",
                                X_std=0.1),
    "consume-one-row": dict(factor=3, sample_weight=W_ONE, sample_weight_mode="consume",
                            shuffle=False),
    "consume-shrink": dict(factor=0.5, sample_weight=W, sample_weight_mode="Consume"),
    "consume-same": dict(factor=1.0, sample_weight=W_INT, sample_weight_mode="consume"),
    "consume-same-no-shuffle": dict(factor=1.0, sample_weight=W, sample_weight_mode="consume",
                                    shuffle=False),
    "passthrough-grow-no-shuffle": dict(factor=3, sample_weight=W, sample_weight_mode="PassThrough",
                                        shuffle=False),
    "passthrough-grow-noise": dict(factor=3, sample_weight=W, y_std=0.1),
    "passthrough-negative": dict(factor=3, sample_weight=W_NEG, sample_weight_mode="PASSTHROUGH"),
    "passthrough-shrink": dict(factor=0.5, sample_weight=W_INT),
    "passthrough-same": dict(factor=1.0, sample_weight=W_INT),
    "passthrough-same-no-shuffle": dict(factor=1.0, sample_weight=W, shuffle=False),
}


def make_weights(token):
    rng = np.random.RandomState(5)
    if token == W:
        return rng.uniform(0.1, 2.0, N)
    if token == W_INT:
        return list(rng.randint(0, 4, N))
    if token == W_NEG:
        w = rng.uniform(0.1, 2.0, N)
        w[3] = -1.0
        return w
    if token == W_ONE:
        w = np.zeros(N)
        w[4] = 2.0
        return w
    return token


def resolve(options):
    return {k: make_weights(v) if k == "sample_weight" else v for k, v in options.items()}


@pytest.mark.parametrize("option", list(OPTIONS))
@pytest.mark.parametrize("data", DATA)
def test_matches_numpy_formulation(data, option):
    X, y = make_data(data)
    kwargs = resolve(OPTIONS[option])
    rs_got, rs_want = np.random.RandomState(11), np.random.RandomState(11)
    got = gaussian_augment(X, y, random_state=rs_got, **kwargs)
    want = reference_gaussian_augment(X, y, random_state=rs_want, **kwargs)
    assert_same_result(got, want)
    assert_same_state(rs_got, rs_want)
    # An integer seed is a fresh generator of that seed.
    assert_same_result(gaussian_augment(X, y, random_state=11, **kwargs), want)


def test_defaults_grow_tenfold_with_exact_copies():
    X, y = make_data("float64")
    Xa, ya, sw = gaussian_augment(X, y, random_state=0)
    assert Xa.shape == (10 * N, 3) and ya.shape == (10 * N,) and sw is None
    rows = {tuple(r) + (t,) for r, t in zip(X, y)}
    got = [tuple(r) + (t,) for r, t in zip(Xa, ya)]
    assert set(got) == rows  # every input row is there, and every copy is exact


def test_growing_without_shuffle_keeps_input_rows_first():
    X, y = make_data("int64")
    Xa, ya, _ = gaussian_augment(X, y, factor=3, X_std=0.1, shuffle=False, random_state=0)
    assert Xa.dtype == np.float64 and ya.dtype == y.dtype
    np.testing.assert_array_equal(Xa[:N], X)
    np.testing.assert_array_equal(ya[:N], y)
    assert not np.any(Xa[N:] == np.round(Xa[N:]))  # every copied feature is noisy


def test_relative_noise_keeps_zero_rows_zero():
    X, y = make_data("float64")
    X = np.zeros_like(X)
    Xa, _, _ = gaussian_augment(X, y, factor=4, X_std=0.5, rel_std=True, random_state=0)
    assert Xa.dtype == np.float64 and not np.any(Xa)


def test_passthrough_weights_follow_their_rows():
    X, y = make_data("float64")
    sw = np.arange(1.0, N + 1)
    X_tagged = np.c_[X, np.arange(N)]  # the last column names the source row
    Xa, _, swa = gaussian_augment(X_tagged, y, factor=3, sample_weight=sw, random_state=0)
    np.testing.assert_array_equal(swa, sw[Xa[:, -1].astype(int)])


def test_consume_never_copies_a_zero_weight_row():
    X, y = make_data("float64")
    sw = np.ones(N)
    sw[2] = 0.0
    Xa, _, swa = gaussian_augment(X, y, factor=5, sample_weight=sw, sample_weight_mode="consume",
                                  random_state=0)
    assert sum(np.array_equal(r, X[2]) for r in Xa) == 1
    assert swa.dtype == np.float64 and np.all(swa == 1.0)


@pytest.mark.parametrize("y_kind", ["1d", "column"])
@pytest.mark.parametrize("weights", [None, "array", "list"])
def test_identity_returns_validated_arrays_without_copy(y_kind, weights):
    X, y = make_data("float64")
    if y_kind == "column":
        y = y.reshape(-1, 1)
    sw = {None: None, "array": np.linspace(0.5, 2.0, N), "list": [1, 2] * (N // 2)}[weights]
    rs = np.random.RandomState(0)
    Xa, ya, swa = gaussian_augment(X, y, factor=1.0, sample_weight=sw, shuffle=False,
                                   X_std=1.0, y_std=1.0, random_state=rs)
    assert Xa is X
    assert ya.shape == y.shape and np.shares_memory(ya, y)
    if y_kind == "column":
        assert ya is y
    if weights is None:
        assert swa is None
    elif weights == "array":
        assert swa is sw
    else:
        assert isinstance(swa, np.ndarray) and swa.tolist() == sw
    assert_same_state(rs, np.random.RandomState(0))  # no draw


def test_identity_under_consume_returns_ones():
    X, y = make_data("float64")
    Xa, ya, swa = gaussian_augment(X, y, factor=1.0, sample_weight=np.ones(N),
                                   sample_weight_mode="consume", shuffle=False)
    assert Xa is X and swa.dtype == np.float64 and swa.shape == (N,) and np.all(swa == 1.0)


def test_string_labels_pass_without_y_std():
    X, _ = make_data("float64")
    X = np.c_[X, 100.0 * np.arange(N)]  # the last column names the source row
    labels = np.array(["cat", "dog", "emu"])[np.arange(N) % 3]
    for factor in (3.0, 1.0, 0.5):
        kwargs = dict(factor=factor, X_std=0.1)
        got = gaussian_augment(X, labels, random_state=4, **kwargs)
        assert_same_result(got, reference_gaussian_augment(X, labels, random_state=4, **kwargs))
        assert got[1].dtype.kind == "U"
        source = np.round(got[0][:, -1] / 100.0).astype(int)
        np.testing.assert_array_equal(got[1], labels[source])


def test_random_state_object_continues_its_stream():
    X, y = make_data("float64")
    rs_got, rs_want = np.random.RandomState(2), np.random.RandomState(2)
    first = gaussian_augment(X, y, factor=3, X_std=0.1, random_state=rs_got)
    second = gaussian_augment(X, y, factor=3, X_std=0.1, random_state=rs_got)
    assert not np.array_equal(first[0], second[0])
    assert_same_result(first, reference_gaussian_augment(X, y, factor=3, X_std=0.1,
                                                         random_state=rs_want))
    assert_same_result(second, reference_gaussian_augment(X, y, factor=3, X_std=0.1,
                                                          random_state=rs_want))


def test_global_generator_when_random_state_is_none():
    X, y = make_data("float64")
    np.random.seed(8)
    got = gaussian_augment(X, y, factor=3, X_std=0.1)
    np.random.seed(8)
    assert_same_result(got, reference_gaussian_augment(X, y, factor=3, X_std=0.1))


@pytest.mark.parametrize("option", ["grow-X-y-noise-no-shuffle", "grow-rel-noise",
                                    "passthrough-grow-noise", "consume-upper-noise",
                                    "shrink", "same-shuffle", "passthrough-same-no-shuffle"])
def test_callers_arrays_never_written(option):
    X, y = make_data("float64")
    X, y = X.copy(), np.c_[y, y]
    kwargs = resolve(OPTIONS[option])
    kwargs.setdefault("sample_weight", make_weights(W))
    saved = [X.copy(), y.copy(), np.array(kwargs["sample_weight"], copy=True)]
    for a in (X, y):
        a.flags.writeable = False
    result = gaussian_augment(X, y, random_state=0, **kwargs)
    for original, now in zip(saved, [X, y, np.asarray(kwargs["sample_weight"])]):
        np.testing.assert_array_equal(original, now)
    # Writing into fresh results leaves the input alone as well.
    for out in result:
        if out is not None and out.flags.writeable and not np.shares_memory(out, X):
            out[...] = 0
    np.testing.assert_array_equal(saved[0], X)


class AlwaysNotPositive(tuple):
    """A factor that passes as "<= 0"; its text is made by the % operator."""

    def __le__(self, other):
        return True


class SurrogateRepr:
    def __le__(self, other):
        return True

    def __repr__(self):
        return "factor\ud800"


ERRORS = [
    # (kwargs, exception type, exact message or None when the text is another library's)
    # the message is "..." % factor: a one-item tuple gives its item's repr
    (dict(factor=AlwaysNotPositive((-1,))), ValueError, "factor must be positive, got -1"),
    (dict(factor=SurrogateRepr()), ValueError, "factor must be positive, got factor\ud800"),
    (dict(sample_weight_mode="\ud800"), ValueError,
     "sample_weight_mode must be one of {'passthrough','consume'}"),
    (dict(factor=0), ValueError, "factor must be positive, got 0"),
    (dict(factor=-1), ValueError, "factor must be positive, got -1"),
    (dict(factor=-0.5), ValueError, "factor must be positive, got -0.5"),
    (dict(factor=-np.inf), ValueError, "factor must be positive, got -inf"),
    (dict(factor=np.float64(-2.0)), ValueError, "factor must be positive, got np.float64(-2.0)"),
    (dict(factor=np.int64(0)), ValueError, "factor must be positive, got np.int64(0)"),
    (dict(factor=float("nan")), ValueError, None),
    (dict(factor=np.float32("nan")), ValueError, None),
    (dict(factor=float("inf")), OverflowError, None),
    (dict(factor=None), TypeError, None),
    (dict(factor="2"), TypeError, None),
    (dict(factor=10**400), OverflowError, None),
    (dict(sample_weight_mode="weights"), ValueError,
     "sample_weight_mode must be one of {'passthrough','consume'}"),
    (dict(sample_weight_mode=None), ValueError,
     "sample_weight_mode must be one of {'passthrough','consume'}"),
    (dict(sample_weight_mode="consume "), ValueError,
     "sample_weight_mode must be one of {'passthrough','consume'}"),
    (dict(sample_weight_mode=b"consume"), ValueError,
     "sample_weight_mode must be one of {'passthrough','consume'}"),
    (dict(sample_weight_mode="consume", sample_weight=np.ones((N, 1))), ValueError,
     f"sample_weight should have shape ({N},), got ({N}, 1)"),
    (dict(sample_weight_mode="consume", sample_weight=np.ones(N - 1)), ValueError,
     f"sample_weight should have shape ({N},), got ({N - 1},)"),
    (dict(sample_weight_mode="consume", sample_weight=2.0), ValueError,
     f"sample_weight should have shape ({N},), got ()"),
    (dict(sample_weight_mode="consume", sample_weight=[-1.0] + [0.0] * (N - 1)), ValueError,
     "sample_weight must be non-negative"),
    (dict(sample_weight_mode="consume", sample_weight=np.r_[np.nan, np.ones(N - 1)]), ValueError,
     "Sum of sample_weight must be positive"),
    (dict(sample_weight_mode="consume", sample_weight=np.r_[np.inf, np.ones(N - 1)]), ValueError,
     "Sum of sample_weight must be positive"),
    (dict(sample_weight_mode="consume", sample_weight=np.zeros(N)), ValueError,
     "Sum of sample_weight must be positive"),
    # the weights are tested under "consume" even when the size stays the same
    (dict(factor=1.0, shuffle=False, sample_weight_mode="consume",
          sample_weight=np.r_[-1.0, np.ones(N - 1)]), ValueError,
     "sample_weight must be non-negative"),
    # shrinking to more rows than have a weight above 0
    (dict(factor=0.5, sample_weight_mode="consume", sample_weight=np.r_[1.0, np.zeros(N - 1)]),
     ValueError, None),
    (dict(y_std="abc"), ValueError, None),
    (dict(y_std=object()), TypeError, None),
    (dict(y_std=[0.5]), TypeError, None),
    (dict(factor=3, X_std="0.1"), TypeError, None),
    (dict(factor=3, y_std="0.1"), TypeError, None),
    (dict(factor=3, X_std=object()), TypeError, None),
    (dict(random_state="seed"), ValueError, None),
    (dict(random_state=-1), ValueError, None),
    # passthrough weights have their length tested only; a 0-d value has none
    (dict(factor=3, sample_weight=2.0), ValueError, f"sample_weight should have shape ({N},), got ()"),
]


@pytest.mark.parametrize("kwargs, exc, message", ERRORS)
def test_errors(kwargs, exc, message):
    X, y = make_data("float64")
    kwargs = {"random_state": 0, **kwargs}
    with pytest.raises(exc) as info:
        gaussian_augment(X, y, **kwargs)
    if message is not None:
        assert str(info.value) == message
    if exc is not ValueError:  # numpy and scikit-learn may raise subclasses of ValueError
        assert type(info.value) is exc
    with pytest.raises(exc):
        reference_gaussian_augment(X, y, **kwargs)


def test_weight_tests_run_in_order():
    X, y = make_data("float64")
    # negative entry and zero sum: the negative entry is reported
    w = np.zeros(N)
    w[0], w[1] = -1.0, 1.0
    with pytest.raises(ValueError, match="^sample_weight must be non-negative$"):
        gaussian_augment(X, y, sample_weight=w, sample_weight_mode="consume")
    # wrong shape and negative: the shape is reported
    with pytest.raises(ValueError, match="should have shape"):
        gaussian_augment(X, y, sample_weight=-np.ones(N + 1), sample_weight_mode="consume")


def test_factor_is_checked_after_the_arrays_and_before_the_mode():
    X, y = make_data("float64")
    with pytest.raises(ValueError, match="contains NaN"):
        gaussian_augment(np.r_[X[:-1], [[np.nan] * 3]], y, factor=-1)
    with pytest.raises(ValueError, match="^factor must be positive"):
        gaussian_augment(X, y, factor=-1, sample_weight_mode="bad", random_state="bad")
    with pytest.raises(ValueError, match="^y_std|could not convert"):
        gaussian_augment(None, None, y_std="abc")  # y_std converts before the arrays


def test_failed_call_leaves_only_the_generator_advanced():
    X, y = make_data("float64")
    w = np.r_[1.0, np.zeros(N - 1)]
    kwargs = dict(factor=0.5, sample_weight=w, sample_weight_mode="consume")
    rs_got, rs_want = np.random.RandomState(1), np.random.RandomState(1)
    with pytest.raises(ValueError):
        gaussian_augment(X, y, random_state=rs_got, **kwargs)
    with pytest.raises(ValueError):
        reference_gaussian_augment(X, y, random_state=rs_want, **kwargs)
    assert_same_state(rs_got, rs_want)


BAD_INPUT = [
    ("X None", lambda X, y: (None, y), {}),
    ("y None", lambda X, y: (X, None), {}),
    ("X string", lambda X, y: ("abc", y), {}),
    ("X strings", lambda X, y: (np.full(X.shape, "a"), y), {}),
    ("X NaN", lambda X, y: (np.where(X > 1, np.nan, X), y), {}),
    ("X inf", lambda X, y: (np.where(X > 1, np.inf, X), y), {}),
    ("y NaN", lambda X, y: (X, np.where(y > 0, np.nan, y)), {}),
    ("y NaN numeric", lambda X, y: (X, np.where(y > 0, np.nan, y)), dict(y_std=0.1)),
    ("X numpy scalar", lambda X, y: (np.float64(1.0), y), {}),
    ("y numpy scalar", lambda X, y: (X, np.float64(1.0)), {}),
    ("X 1-D", lambda X, y: (X[:, 0], y), {}),
    ("X 3-D", lambda X, y: (X[:, :, None], y), {}),
    ("y 3-D", lambda X, y: (X, y[:, None, None]), {}),
    ("0 rows", lambda X, y: (X[:0], y[:0]), {}),
    ("0 columns", lambda X, y: (X[:, :0], y), {}),
    ("0 outputs", lambda X, y: (X, y[:, None][:, :0]), {}),
    ("length mismatch", lambda X, y: (X, y[:-1]), {}),
    ("complex X", lambda X, y: (X + 1j, y), {}),
    ("object X", lambda X, y: (X.astype(object), y), {}),
    ("string y numeric", lambda X, y: (X, np.array(["a", "b"] * (N // 2))), dict(y_std=0.5)),
    ("string y rel noise", lambda X, y: (X, np.array(["1", "2"] * (N // 2))),
     dict(factor=3, y_std=0.5, rel_std=True)),
    ("numeric string y noise", lambda X, y: (X, np.array(["1", "2"] * (N // 2))),
     dict(factor=3, y_std=0.5)),
    # scikit-learn accepts a sparse multi-output y
    ("sparse y grow", lambda X, y: (X, sparse.csr_matrix(np.c_[y, y])), dict(factor=3)),
    ("sparse y grow no shuffle", lambda X, y: (X, sparse.csr_matrix(np.c_[y, y])),
     dict(factor=3, shuffle=False)),
    ("sparse y noise", lambda X, y: (X, sparse.csr_matrix(np.c_[y, y])), dict(factor=3, y_std=0.1)),
    ("sparse y same", lambda X, y: (X, sparse.csr_matrix(np.c_[y, y])), dict(factor=1.0)),
    ("sparse y shrink", lambda X, y: (X, sparse.csr_matrix(np.c_[y, y])), dict(factor=0.5)),
    ("sparse X", lambda X, y: (sparse.csr_matrix(X), y), {}),
    ("shuffle without a truth value", lambda X, y: (X, y), dict(factor=0.5, shuffle=np.ones(2))),
    ("rel_std without a truth value", lambda X, y: (X, y), dict(factor=3, X_std=0.1,
                                                                rel_std=np.ones(2))),
    ("rel_std unused", lambda X, y: (X, y), dict(factor=3, rel_std=np.ones(2), shuffle=False)),
    ("passthrough short weights", lambda X, y: (X, y), dict(factor=3, sample_weight=[1.0])),
    ("passthrough None entry weights grow", lambda X, y: (X, y),
     dict(factor=3, sample_weight=[None] * N, shuffle=False)),
]


@pytest.mark.parametrize("name, change, kwargs", BAD_INPUT, ids=[b[0] for b in BAD_INPUT])
def test_bad_input_behaves_as_the_numpy_formulation(name, change, kwargs):
    X, y = change(*make_data("float64"))
    rs_got, rs_want = np.random.RandomState(0), np.random.RandomState(0)
    try:
        want = reference_gaussian_augment(X, y, random_state=rs_want, **kwargs)
    except Exception as e:  # noqa: BLE001 - the reference decides what is expected
        with pytest.raises(type(e)):
            gaussian_augment(X, y, random_state=rs_got, **kwargs)
    else:
        got = gaussian_augment(X, y, random_state=rs_got, **kwargs)
        got, want = list(got), list(want)
        if sparse.issparse(want[1]):
            assert sparse.issparse(got[1])
            got[1], want[1] = got[1].toarray(), want[1].toarray()
        elif want[1].dtype == object:  # numpy stacked sparse matrices as objects
            assert got[1].dtype == object and got[1].shape == want[1].shape
            for g, w in zip(got[1].ravel(), want[1].ravel()):
                np.testing.assert_array_equal(g.toarray(), w.toarray())
            got[1] = want[1] = None
        assert_same_result(tuple(got), want)
    assert_same_state(rs_got, rs_want)


def test_huge_factors_fail_quickly_with_an_exception():
    # Run in a child process: a crash or an attempt to fill terabytes must
    # show as a failure here, not take the test session down.
    code = textwrap.dedent("""
        import numpy as np
        from tavlo.augmentation import gaussian_augment
        X = np.random.RandomState(0).rand(20, 3); y = X[:, 0]
        cases = [dict(factor=1e12), dict(factor=1e12, sample_weight_mode="consume"),
                 dict(factor=1e12, X_std=0.1, y_std=0.1), dict(factor=1e300),
                 dict(factor=1e300, sample_weight_mode="consume"), dict(factor=2**62),
                 dict(factor=1e17, sample_weight=np.ones(20))]
        for kw in cases:
            try:
                gaussian_augment(X, y, random_state=0, **kw)
            except (MemoryError, ValueError, OverflowError) as e:
                print(type(e).__name__)
            else:
                print("returned")
    """)
    env = dict(os.environ)
    # Under AddressSanitizer a refused allocation must come back as NULL (and
    # so as numpy's MemoryError) instead of aborting the process.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"),
                                                 "allocator_may_return_null=1"]))
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120, env=env)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.split()
    assert len(lines) == 7 and "returned" not in lines, proc.stdout
