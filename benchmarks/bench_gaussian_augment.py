"""gaussian_augment against the plain numpy formulation of the same steps.

Both run side by side with the same seed on the same data; the script prints
the time ratio (tavlo / numpy, best of several runs) and the peak traced
memory ratio (tracemalloc sees numpy's allocations, and the extension's
results are numpy arrays too), and checks that the results are identical.

Run: PYTHONPATH=<build dir> python benchmarks/bench_gaussian_augment.py
"""

import sys
import time
import tracemalloc

import numpy as np
from sklearn.utils.validation import check_random_state, check_X_y

from tavlo.augmentation import gaussian_augment


def numpy_gaussian_augment(X, y, factor=10.0, sample_weight=None,
                           sample_weight_mode="passthrough", X_std=None, y_std=None,
                           rel_std=False, shuffle=True, random_state=None):
    """The growing path (and the rest) written with numpy calls only."""
    y_numeric = False if y_std is None else float(y_std) > 0.0
    X, y = check_X_y(X, y, multi_output=True, y_numeric=y_numeric)
    y_was_1d = y.ndim == 1
    if y_was_1d:
        y = y.reshape(-1, 1)
    n_samples = X.shape[0]
    if factor <= 0:
        raise ValueError("factor must be positive, got %r" % factor)
    rng = check_random_state(random_state)
    n_target = max(1, int(round(n_samples * float(factor))))
    mode = str(sample_weight_mode).lower()
    p = None
    if mode == "consume" and sample_weight is not None:
        sw = np.asarray(sample_weight)
        p = sw / float(sw.sum())
    if n_target == n_samples:
        if shuffle:
            perm = rng.permutation(n_samples)
            X, y = X[perm], y[perm]
        sw_out = None if mode != "consume" else np.ones(n_samples, dtype=float)
        X_out, y_out = X, y
    elif n_target < n_samples:
        indices = rng.choice(n_samples, size=n_target, replace=False, p=p)
        X_out, y_out = X[indices], y[indices]
        if shuffle:
            order = rng.permutation(n_target)
            X_out, y_out = X_out[order], y_out[order]
        sw_out = None if mode != "consume" else np.ones(n_target, dtype=float)
    else:
        n_new = n_target - n_samples
        if mode == "consume":
            indices = rng.choice(n_samples, size=n_new, replace=True, p=p)
        else:
            indices = rng.randint(0, n_samples, size=n_new)
        X_aug = X[indices].copy()
        y_aug = y[indices].copy()
        if X_std is not None and X_std > 0:
            noise_std = np.abs(X_aug) * X_std if rel_std else X_std
            X_aug = X_aug.astype(np.float64)
            X_aug += rng.normal(0, noise_std, X_aug.shape)
        if y_std is not None and y_std > 0:
            noise_std = np.abs(y_aug) * y_std if rel_std else y_std
            y_aug = y_aug.astype(np.float64)
            y_aug += rng.normal(0, noise_std, y_aug.shape)
        X_out = np.vstack([X, X_aug])
        y_out = np.vstack([y, y_aug])
        if mode == "consume":
            sw_out = np.ones(n_target, dtype=float)
        elif sample_weight is None:
            sw_out = None
        else:
            sw = np.asarray(sample_weight)
            sw_out = np.concatenate([sw, sw[indices]])
        if shuffle:
            perm = rng.permutation(len(X_out))
            X_out, y_out = X_out[perm], y_out[perm]
            if sw_out is not None:
                sw_out = sw_out[perm]
    if y_was_1d:
        y_out = y_out.reshape(-1)
    return X_out, y_out, sw_out


def identical(a, b):
    for u, v in zip(a, b):
        if u is None or v is None:
            if u is not v:
                return False
        elif u.dtype != v.dtype or u.shape != v.shape or u.tobytes() != v.tobytes():
            return False
    return True


def best_time(fn, repeats):
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def peak_memory(fn):
    tracemalloc.start()
    tracemalloc.reset_peak()
    result = fn()
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    del result
    return peak


def main():
    cases = [
        ("200 x 10", 200, 10, {}, 300),
        ("200 x 10, X_std", 200, 10, dict(X_std=0.1), 300),
        ("200 x 10, X_std + y_std + rel_std", 200, 10,
         dict(X_std=0.1, y_std=0.1, rel_std=True), 300),
        ("200 x 10, weights", 200, 10, dict(sample_weight="w"), 300),
        ("200 x 10, weights, no shuffle", 200, 10, dict(sample_weight="w", shuffle=False), 300),
        ("200,000 x 20", 200_000, 20, {}, 5),
        ("200,000 x 20, X_std", 200_000, 20, dict(X_std=0.1), 5),
        ("200,000 x 20, X_std + y_std + rel_std", 200_000, 20,
         dict(X_std=0.1, y_std=0.1, rel_std=True), 5),
        ("200,000 x 20, weights", 200_000, 20, dict(sample_weight="w"), 5),
        ("200,000 x 20, weights, no shuffle", 200_000, 20,
         dict(sample_weight="w", shuffle=False), 5),
        ("200,000 x 20 float32, X_std", 200_000, 20, dict(X_std=0.1, dtype=np.float32), 5),
    ]
    print(f"{'case (factor 10)':40s} {'tavlo ms':>10s} {'numpy ms':>10s} {'time':>6s} "
          f"{'tavlo MB':>9s} {'numpy MB':>9s} {'memory':>7s}  identical")
    all_ok = True
    for name, n, d, extra, repeats in cases:
        extra = dict(extra)
        dtype = extra.pop("dtype", np.float64)
        data = np.random.RandomState(0)
        X = data.normal(size=(n, d)).astype(dtype)
        y = data.normal(size=n).astype(dtype)
        if extra.get("sample_weight") == "w":
            extra["sample_weight"] = data.uniform(0.5, 2.0, n)
        kwargs = dict(factor=10.0, random_state=42, **extra)

        def ours():
            return gaussian_augment(X, y, **kwargs)

        def theirs():
            return numpy_gaussian_augment(X, y, **kwargs)

        same = identical(ours(), theirs())
        t_ours, t_theirs = best_time(ours, repeats), best_time(theirs, repeats)
        m_ours, m_theirs = peak_memory(ours), peak_memory(theirs)
        all_ok &= same
        print(f"{name:40s} {t_ours * 1e3:10.3f} {t_theirs * 1e3:10.3f} {t_ours / t_theirs:6.2f} "
              f"{m_ours / 2**20:9.2f} {m_theirs / 2**20:9.2f} {m_ours / m_theirs:7.2f}  {same}")
    print("time and memory columns: tavlo / numpy (below 1.00 means tavlo is faster or smaller)")
    if not all_ok:
        print("RESULTS DIFFER")
        sys.exit(1)


if __name__ == "__main__":
    main()
