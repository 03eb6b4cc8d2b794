"""histogram_augment against the same steps written with plain numpy.

Runs both on a 100,000 x 20 float64 matrix with 3 outputs and target "xy"
(23 histograms per call) with the same seed, side by side, for a growing set
(factor 10), a shrinking set (factor 0.3) and the "generate" weighting;
prints best-of-N wall time, peak traced memory (tracemalloc sees numpy's
allocations, the extension's arrays included) and their ratios, and checks
that both give identical arrays.
"""

import gc
import sys
import time
import tracemalloc
import warnings

import numpy as np
from sklearn.utils._param_validation import Interval, Real, validate_params
from sklearn.utils.validation import check_array, check_random_state

from tavlo.augmentation import histogram_augment

N_SAMPLES, N_FEATURES, N_OUTPUTS, SEED, REPEATS = 100_000, 20, 3, 0, 5

_BINS = [Interval(Real, 1, None, closed="left"), str, "array-like"]


def numpy_column_weights(values, bins, smoothing_coeff):
    values = np.asarray(values)
    try:
        hist, bin_edges = np.histogram(values, bins=bins)
    except MemoryError:
        hist, bin_edges = np.histogram(values, bins=100)
        warnings.warn("bin calculation failed due to MemoryError. Falling back to 100 bins.",
                      RuntimeWarning)
    if len(hist) == 0:
        return np.ones(values.shape[0], dtype=float)
    bin_idx = np.searchsorted(bin_edges, values, side="right") - 1
    bin_idx = np.clip(bin_idx, 0, len(hist) - 1)
    inv_counts = 1.0 / (hist.astype(float) + float(smoothing_coeff))
    return inv_counts[bin_idx]


def numpy_aggregate(weight_vectors, agg):
    if len(weight_vectors) == 0:
        return None
    W = np.vstack(weight_vectors)
    if agg == "mean":
        return np.mean(W, axis=0)
    if agg == "max":
        return np.max(W, axis=0)
    if agg == "geometric":
        return np.exp(np.mean(np.log(np.maximum(W, 1e-12)), axis=0))
    raise ValueError(f"Unsupported agg='{agg}'. Expected one of ['geometric','mean','max']")


# The numpy formulation carries the same parameter validation, so both sides
# pay for it.
@validate_params(
    {
        "X": ["array-like"], "y": ["array-like"], "n_bins": _BINS,
        "random_state": ["random_state"],
        "factor": [Interval(Real, 0.0, None, closed="neither")], "shuffle": ["boolean"],
        "smoothing_coeff": [Interval(Real, 0.0, None, closed="left")], "target": [str],
        "x_bins": [None] + _BINS, "y_bins": [None] + _BINS, "agg": [str],
    },
    prefer_skip_nested_validation=True,
)
def numpy_histogram_augment(X, y, n_bins="auto", random_state=None, factor=10.0, shuffle=True,
                            smoothing_coeff=1.0, target="y", x_bins=None, y_bins=None,
                            agg="geometric", *, sample_weight=None,
                            sample_weight_mode="passthrough"):
    X = check_array(X, accept_sparse=False, ensure_2d=True)
    y_arr = np.asarray(y)
    n_samples = X.shape[0]
    mode = str(sample_weight_mode).lower()
    n_target = max(1, int(round(n_samples * float(factor))))
    rng = check_random_state(random_state)
    target_lower = str(target).lower()
    x_bins_eff = x_bins if x_bins is not None else n_bins
    y_bins_eff = y_bins if y_bins is not None else n_bins
    vectors = []
    if target_lower in ("x", "xy"):
        for j in range(X.shape[1]):
            vectors.append(numpy_column_weights(X[:, j], x_bins_eff, smoothing_coeff))
    if target_lower in ("y", "xy"):
        if y_arr.ndim == 1:
            vectors.append(numpy_column_weights(y_arr, y_bins_eff, smoothing_coeff))
        else:
            for t in range(y_arr.shape[1]):
                vectors.append(numpy_column_weights(y_arr[:, t], y_bins_eff, smoothing_coeff))
    aggregated = numpy_aggregate(vectors, agg)
    p = aggregated / float(np.sum(aggregated))
    if mode == "generate":
        if n_target > n_samples:
            w = np.ones(n_samples, dtype=float) + (n_target - n_samples) * p
        else:
            w = float(n_target) * p
        if sample_weight is not None:
            w = w * np.asarray(sample_weight)
        w = (float(n_target) / float(np.sum(w))) * w
        return X.copy(), y_arr.copy(), w
    if n_target < n_samples:
        indices = rng.choice(np.arange(n_samples), size=n_target, replace=False, p=p)
        X_sub, y_sub = X[indices], y_arr[indices]
        sw_sub = None if sample_weight is None else np.asarray(sample_weight)[indices]
        if shuffle:
            order = rng.permutation(n_target)
            X_sub, y_sub = X_sub[order], y_sub[order]
            if sw_sub is not None:
                sw_sub = sw_sub[order]
        return X_sub, y_sub, sw_sub
    augmented = rng.choice(np.arange(n_samples), size=n_target - n_samples, replace=True, p=p)
    X_combined = np.vstack([X, X[augmented]])
    y_combined = np.vstack([y_arr, y_arr[augmented]])
    sw_combined = None
    if sample_weight is not None:
        sw_combined = np.asarray(sample_weight)[np.concatenate([np.arange(n_samples), augmented])]
    if shuffle:
        combined_indices = np.arange(len(y_combined))
        rng.shuffle(combined_indices)
        X_combined, y_combined = X_combined[combined_indices], y_combined[combined_indices]
        if sw_combined is not None:
            sw_combined = sw_combined[combined_indices]
    return X_combined, y_combined, sw_combined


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
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


def main():
    rng = np.random.RandomState(1)
    X = rng.normal(size=(N_SAMPLES, N_FEATURES))
    y = rng.lognormal(size=(N_SAMPLES, N_OUTPUTS))
    sw = rng.uniform(0.5, 2.0, size=N_SAMPLES)
    xy = dict(target="xy")
    cases = [
        ("grow x10", dict(factor=10.0, **xy)),
        ("grow x10, weights", dict(factor=10.0, sample_weight=sw, **xy)),
        ("grow x10, agg mean", dict(factor=10.0, agg="mean", **xy)),
        ("shrink x0.3", dict(factor=0.3, **xy)),
        ("shrink x0.3, agg max", dict(factor=0.3, agg="max", **xy)),
        ("generate x10", dict(factor=10.0, sample_weight_mode="generate", **xy)),
    ]
    print(f"histogram_augment, target 'xy', on {N_SAMPLES} x {N_FEATURES} float64 "
          f"and {N_OUTPUTS} outputs, best of {REPEATS}")
    print(f"{'case':24s} {'numpy s':>9s} {'tavlo s':>9s} {'time':>6s} {'speedup':>8s} "
          f"{'numpy MB':>9s} {'tavlo MB':>9s} {'memory':>7s}")
    ok = True
    for name, kwargs in cases:
        t_np, t_tv = best_times([numpy_histogram_augment, histogram_augment], X, y, kwargs)
        m_np, ref = peak_memory(numpy_histogram_augment, X, y, kwargs)
        m_tv, got = peak_memory(histogram_augment, X, y, kwargs)
        identical = all(same(a, b) for a, b in zip(got, ref))
        ok &= identical
        print(f"{name:24s} {t_np:9.4f} {t_tv:9.4f} {t_tv / t_np:6.2f} {t_np / t_tv:7.2f}x "
              f"{m_np / 2**20:9.1f} {m_tv / 2**20:9.1f} {m_tv / m_np:7.2f}"
              f"{'' if identical else '  RESULTS DIFFER'}")
        del ref, got
    print("time and memory columns: tavlo / numpy (below 1 is better); speedup: numpy / tavlo")
    assert ok, "results differ from the numpy formulation"
    return 0


if __name__ == "__main__":
    sys.exit(main())
