"""resample_augment against the same steps written with plain numpy.

Runs both on a 200,000 x 20 float64 matrix with the same seed, side by side,
for a growing set (factor 10), a shrinking set (factor 0.3) and the two
equal-size paths; prints best-of-N wall time, peak traced memory
(tracemalloc sees numpy's allocations, the extension's arrays included) and
their ratios, and checks that both give identical arrays.
"""

import gc
import sys
import time
import tracemalloc

import numpy as np
from sklearn.utils._param_validation import Interval, Real, validate_params
from sklearn.utils.validation import check_random_state, check_X_y

from tavlo.augmentation import resample_augment

N_SAMPLES, N_FEATURES, SEED, REPEATS = 200_000, 20, 0, 7


# The numpy formulation carries the same parameter validation, so both sides
# pay for it.
@validate_params(
    {
        "X": ["array-like"],
        "y": ["array-like"],
        "factor": [Interval(Real, 0.0, None, closed="neither")],
        "shuffle": ["boolean"],
        "random_state": ["random_state"],
    },
    prefer_skip_nested_validation=True,
)
def numpy_resample(X, y, *, factor=10.0, shuffle=True, random_state=None, sample_weight=None,
                   sample_weight_mode="passthrough"):
    X, y = check_X_y(X, y, multi_output=True)
    y_was_1d = y.ndim == 1
    if y_was_1d:
        y = y.reshape(-1, 1)
    n_samples = X.shape[0]
    mode = str(sample_weight_mode).lower()
    if mode not in ("consume", "passthrough"):
        raise ValueError("sample_weight_mode must be one of {'passthrough','consume'}")
    rng = check_random_state(random_state)
    n_target = int(round(n_samples * float(factor)))
    if factor < 1.0:
        n_target = max(1, n_target)

    def weights(source, n_out):
        if mode == "consume":
            return np.ones(n_out, dtype=float)
        if sample_weight is None:
            return None
        sw = np.asarray(sample_weight)
        return sw if source is None else sw[source]

    if n_target == n_samples:
        if shuffle:
            order = rng.permutation(n_samples)
            X_res, y_res, sw_res = X[order], y[order], weights(order, n_samples)
        else:
            X_res, y_res, sw_res = X.copy(), y.copy(), weights(None, n_samples)
    else:
        p = None
        if mode == "consume" and sample_weight is not None:
            sw = np.asarray(sample_weight)
            total = float(sw.sum())
            p = sw / total
        indices = rng.choice(n_samples, size=n_target, replace=n_target > n_samples, p=p)
        X_res, y_res = X[indices], y[indices]
        if shuffle:
            order = rng.permutation(n_target)
            X_res, y_res, indices = X_res[order], y_res[order], indices[order]
        sw_res = weights(indices, n_target)
    if y_was_1d:
        y_res = y_res.reshape(-1)
    return X_res, y_res, sw_res


def best_times(fns, X, y, kwargs):
    """Best wall time of each function, the runs interleaved so that both
    see the same machine state."""
    best = [float("inf")] * len(fns)
    for _ in range(REPEATS):
        for i, fn in enumerate(fns):
            gc.collect()
            t0 = time.perf_counter()
            out = fn(X, y, random_state=SEED, **kwargs)
            best[i] = min(best[i], time.perf_counter() - t0)
            del out
    return best


def peak_memory(fn, X, y, kwargs):
    gc.collect()
    tracemalloc.start()
    out = fn(X, y, random_state=SEED, **kwargs)
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    return peak, out


def same(a, b):
    if a is None or b is None:
        return a is None and b is None
    return a.dtype == b.dtype and a.shape == b.shape and np.array_equal(a, b)


def main():
    rng = np.random.RandomState(1)
    X = rng.normal(size=(N_SAMPLES, N_FEATURES))
    y = rng.normal(size=N_SAMPLES)
    sw = rng.uniform(0.5, 2.0, size=N_SAMPLES)
    cases = [
        ("grow x10", dict(factor=10.0)),
        ("grow x10, passthrough weights", dict(factor=10.0, sample_weight=sw)),
        ("grow x10, consume weights", dict(factor=10.0, sample_weight=sw,
                                           sample_weight_mode="consume")),
        ("grow x10, no shuffle", dict(factor=10.0, shuffle=False)),
        ("shrink x0.3", dict(factor=0.3)),
        ("shrink x0.3, consume weights", dict(factor=0.3, sample_weight=sw,
                                              sample_weight_mode="consume")),
        ("equal size, shuffled", dict(factor=1.0)),
        ("equal size, unshuffled", dict(factor=1.0, shuffle=False)),
    ]
    print(f"resample_augment on {N_SAMPLES} x {N_FEATURES} float64, best of {REPEATS}")
    print(f"{'case':32s} {'numpy s':>9s} {'tavlo s':>9s} {'time':>6s} "
          f"{'numpy MB':>9s} {'tavlo MB':>9s} {'memory':>7s}")
    ok = True
    for name, kwargs in cases:
        t_np, t_tv = best_times([numpy_resample, resample_augment], X, y, kwargs)
        m_np, ref = peak_memory(numpy_resample, X, y, kwargs)
        m_tv, got = peak_memory(resample_augment, X, y, kwargs)
        identical = all(same(a, b) for a, b in zip(got, ref))
        ok &= identical
        print(f"{name:32s} {t_np:9.4f} {t_tv:9.4f} {t_tv / t_np:6.2f} "
              f"{m_np / 2**20:9.1f} {m_tv / 2**20:9.1f} {m_tv / m_np:7.2f}"
              f"{'' if identical else '  RESULTS DIFFER'}")
        del ref, got
    print("time and memory columns: tavlo / numpy (below 1 is better)")
    assert ok, "results differ from the numpy formulation"
    return 0


if __name__ == "__main__":
    sys.exit(main())
