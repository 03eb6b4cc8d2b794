"""Plain numpy formulations of the augment functions, and result comparison.

Each ``reference_*`` function writes the algorithm of the tavlo function of
the same name out with numpy and scikit-learn calls only, drawing from the
generator in the same order, so that a seed gives the same arrays bit for bit.
The tests check tavlo against them case by case; the benchmarks in
benchmarks/ time tavlo against them and compare the results with the same
helpers.
"""

import warnings

import numpy as np
from sklearn.neighbors import NearestNeighbors
from sklearn.utils import check_consistent_length
from sklearn.utils.validation import (
    FLOAT_DTYPES,
    _num_samples,
    check_array,
    check_random_state,
    check_X_y,
)

MODE_MSG = "sample_weight_mode must be one of {'passthrough','consume'}"
MEMORY_MSG = "bin calculation failed due to MemoryError. Falling back to 100 bins."
NO_WEIGHTS_MSG = "No weights computed; defaulting to uniform sampling."
BAD_SUM_MSG = "Sum of sampling weights is invalid or near zero. Defaulting to uniform sampling."


# ---------------------------------------------------------------- comparison

def array_difference(got, want):
    """None when `got` is the same as `want`, else what differs.

    Same type, dtype, shape and bytes, so that NaN payloads, signed zeros and
    last-bit differences show; object arrays compare element by element.
    """
    if want is None:
        return None if got is None else f"expected None, got {type(got).__name__}"
    if not isinstance(got, np.ndarray):
        return f"expected an ndarray, got {type(got).__name__}"
    if got.dtype != want.dtype or got.shape != want.shape:
        return f"dtype/shape {got.dtype} {got.shape} != {want.dtype} {want.shape}"
    if want.dtype == object:
        return None if np.array_equal(got, want) else "object arrays differ"
    return None if got.tobytes() == want.tobytes() else "contents differ"


def results_identical(got, want):
    """True when both results, an array or a tuple of arrays (such as
    (X, y, sample_weight)), are identical."""
    if not isinstance(want, tuple):
        return array_difference(got, want) is None
    return (type(got) is tuple and len(got) == len(want)
            and all(array_difference(g, w) is None for g, w in zip(got, want)))


def assert_same_array(got, want):
    difference = array_difference(got, want)
    assert difference is None, difference


def assert_same_result(got, want):
    assert type(got) is tuple and len(got) == 3, type(got)
    for g, w in zip(got, want):
        assert_same_array(g, w)


def assert_same_state(rs_a, rs_b):
    """Both generators made the same draws."""
    a, b = rs_a.get_state(), rs_b.get_state()
    assert a[0] == b[0] and np.array_equal(a[1], b[1]) and a[2:] == b[2:]


# ---------------------------------------------------------------- shared steps

def _shape_error(n_samples, shape):
    return ValueError(f"sample_weight should have shape ({n_samples},), got {shape}")


def _check_carried_length(sample_weight, n_samples):
    """Weights carried with their rows must have one entry (first axis) per row."""
    if sample_weight is not None:
        shape = np.asarray(sample_weight).shape
        if shape[:1] != (n_samples,):
            raise _shape_error(n_samples, shape)


def _consume_probabilities(sample_weight, n_samples):
    """Sampling probabilities from the weights that "consume" mode uses up."""
    sw = np.asarray(sample_weight)
    if sw.shape != (n_samples,):
        raise _shape_error(n_samples, sw.shape)
    if np.any(sw < 0):
        raise ValueError("sample_weight must be non-negative")
    total = float(sw.sum())
    if not np.isfinite(total) or total <= 0:
        raise ValueError("Sum of sample_weight must be positive")
    return sw / total


def _output_weights(mode, sample_weight, index, n_out):
    """The weights going with rows taken at `index` (None: all rows, in order)."""
    if mode == "consume":
        return np.ones(n_out, dtype=float)
    if sample_weight is None:
        return None
    sw = np.asarray(sample_weight)
    return sw if index is None else sw[index]


# ---------------------------------------------------------------- gaussian

def reference_gaussian_augment(X, y, factor=10.0, sample_weight=None,
                               sample_weight_mode="passthrough", X_std=None, y_std=None,
                               rel_std=False, shuffle=True, random_state=None):
    y_numeric = False if y_std is None else float(y_std) > 0.0
    X, y = check_X_y(X, y, multi_output=True, y_numeric=y_numeric)
    y_was_1d = y.ndim == 1
    if y.ndim == 1:
        y = y.reshape(-1, 1)
    n_samples = X.shape[0]
    if factor <= 0:
        raise ValueError("factor must be positive, got %r" % factor)
    rng = check_random_state(random_state)
    n_target = max(1, int(round(n_samples * float(factor))))
    mode = str(sample_weight_mode).lower()
    if mode not in ("consume", "passthrough"):
        raise ValueError(MODE_MSG)
    p = None
    if mode == "consume" and sample_weight is not None:
        p = _consume_probabilities(sample_weight, n_samples)
    elif mode == "passthrough":
        _check_carried_length(sample_weight, n_samples)

    if n_target == n_samples:
        if shuffle:
            perm = rng.permutation(n_samples)
            X_out, y_out = X[perm], y[perm]
            sw_out = _output_weights(mode, sample_weight, perm, n_samples)
        else:
            X_out, y_out = X, y
            sw_out = _output_weights(mode, sample_weight, None, n_samples)
    elif n_target < n_samples:
        indices = rng.choice(n_samples, size=n_target, replace=False, p=p)
        X_out, y_out = X[indices], y[indices]
        if shuffle:
            order = rng.permutation(n_target)
            X_out, y_out, indices = X_out[order], y_out[order], indices[order]
        sw_out = _output_weights(mode, sample_weight, indices, n_target)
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
            sw_out = np.concatenate([np.asarray(sample_weight), np.asarray(sample_weight)[indices]])
        if shuffle:
            perm = rng.permutation(len(X_out))
            X_out, y_out = X_out[perm], y_out[perm]
            if sw_out is not None:
                sw_out = sw_out[perm]
    if y_was_1d:
        y_out = y_out.reshape(-1)
    return X_out, y_out, sw_out


# ---------------------------------------------------------------- resample

def reference_resample_augment(X, y, *, factor=10.0, shuffle=True, random_state=None,
                               sample_weight=None, sample_weight_mode="passthrough"):
    X, y = check_X_y(X, y, multi_output=True)
    y_was_1d = y.ndim == 1
    if y_was_1d:
        y = y.reshape(-1, 1)
    n_samples = X.shape[0]
    mode = str(sample_weight_mode).lower()
    if mode not in ("consume", "passthrough"):
        raise ValueError(MODE_MSG)
    if mode == "passthrough":
        _check_carried_length(sample_weight, n_samples)
    rng = check_random_state(random_state)
    n_target = int(round(n_samples * float(factor)))
    if factor < 1.0:
        n_target = max(1, n_target)

    if n_target == n_samples:
        if shuffle:
            order = rng.permutation(n_samples)
            X_res, y_res = X[order], y[order]
            sw_res = _output_weights(mode, sample_weight, order, n_samples)
        else:
            X_res, y_res = X.copy(), y.copy()
            sw_res = _output_weights(mode, sample_weight, None, n_samples)
    else:
        p = None
        if mode == "consume" and sample_weight is not None:
            p = _consume_probabilities(sample_weight, n_samples)
        indices = rng.choice(n_samples, size=n_target, replace=n_target > n_samples, p=p)
        X_res, y_res = X[indices], y[indices]
        if shuffle:
            order = rng.permutation(n_target)
            X_res, y_res, indices = X_res[order], y_res[order], indices[order]
        sw_res = _output_weights(mode, sample_weight, indices, n_target)
    if y_was_1d:
        y_res = y_res.reshape(-1)
    return X_res, y_res, sw_res


# ---------------------------------------------------------------- histogram

def reference_column_weights(values, bins, smoothing_coeff):
    values = np.asarray(values)
    try:
        hist, bin_edges = np.histogram(values, bins=bins)
    except MemoryError:
        hist, bin_edges = np.histogram(values, bins=100)
        warnings.warn(MEMORY_MSG, RuntimeWarning)
    if len(hist) == 0:
        return np.ones(values.shape[0], dtype=float)
    bin_idx = np.searchsorted(bin_edges, values, side="right") - 1
    bin_idx = np.clip(bin_idx, 0, len(hist) - 1)
    smoothed_hist = hist.astype(float) + float(smoothing_coeff)
    inv_counts = 1.0 / smoothed_hist
    return inv_counts[bin_idx]


def reference_aggregate(weight_vectors, agg):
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


def reference_probas(X, y_arr, n_samples, n_bins, smoothing_coeff, target, x_bins, y_bins, agg):
    target_lower = str(target).lower()
    if target_lower not in ("x", "y", "xy"):
        raise ValueError("target must be one of {'x','y','xy'}")
    x_bins_eff = x_bins if x_bins is not None else n_bins
    y_bins_eff = y_bins if y_bins is not None else n_bins
    weight_vectors = []
    if target_lower in ("x", "xy"):
        for j in range(X.shape[1]):
            weight_vectors.append(reference_column_weights(X[:, j], x_bins_eff, smoothing_coeff))
    if target_lower in ("y", "xy"):
        if y_arr.ndim == 1:
            weight_vectors.append(reference_column_weights(y_arr, y_bins_eff, smoothing_coeff))
        else:
            for t in range(y_arr.shape[1]):
                weight_vectors.append(
                    reference_column_weights(y_arr[:, t], y_bins_eff, smoothing_coeff))
    aggregated = reference_aggregate(weight_vectors, agg)
    uniform = np.ones(n_samples, dtype=float) / float(n_samples)
    if aggregated is None:
        warnings.warn(NO_WEIGHTS_MSG, UserWarning)
        return uniform
    total = float(np.sum(aggregated))
    if not np.isfinite(total) or total <= 1e-12:
        warnings.warn(BAD_SUM_MSG, UserWarning)
        return uniform
    return aggregated / total


def reference_histogram_augment(X, y, n_bins="auto", random_state=None, factor=10.0,
                                shuffle=True, smoothing_coeff=1.0, target="y", x_bins=None,
                                y_bins=None, agg="geometric", *, sample_weight=None,
                                sample_weight_mode="passthrough"):
    X = check_array(X, accept_sparse=False, ensure_2d=True)
    y_arr = np.asarray(y)
    if y_arr.ndim == 0:
        y_arr = y_arr.reshape(1)
    n_samples = X.shape[0]
    mode = str(sample_weight_mode).lower()
    _check_carried_length(sample_weight, n_samples)
    n_target = max(1, int(round(n_samples * float(factor))))
    rng = check_random_state(random_state)
    if n_target == n_samples:
        if shuffle:
            ci = np.arange(n_samples)
            rng.shuffle(ci)
            sw = None if sample_weight is None else np.asarray(sample_weight)[ci]
            return X[ci], y_arr[ci], sw
        sw = None if sample_weight is None else np.asarray(sample_weight)
        return X.copy(), y_arr.copy(), sw
    p = reference_probas(X, y_arr, n_samples, n_bins, smoothing_coeff, target, x_bins, y_bins,
                         agg)
    if mode == "generate":
        if n_target > n_samples:
            w = np.ones(n_samples, dtype=float) + (n_target - n_samples) * p
        else:
            w = float(n_target) * p
        if sample_weight is not None:
            sw = np.asarray(sample_weight)
            if sw.shape != (n_samples,):
                raise _shape_error(n_samples, sw.shape)
            if np.any(sw < 0):
                raise ValueError("sample_weight must be non-negative")
            w = w * sw
        total_w = float(np.sum(w))
        if not np.isfinite(total_w) or total_w <= 1e-12:
            w = np.ones(n_samples, dtype=float) * (float(n_target) / float(n_samples))
        else:
            w = (float(n_target) / total_w) * w
        return X.copy(), y_arr.copy(), w
    if n_target < n_samples:
        indices = rng.choice(np.arange(n_samples), size=n_target, replace=False, p=p)
        X_sub, y_sub = X[indices], y_arr[indices]
        if shuffle:
            order = rng.permutation(n_target)
            X_sub, y_sub = X_sub[order], y_sub[order]
        sw_sub = None if sample_weight is None else np.asarray(sample_weight)[indices]
        if shuffle and sw_sub is not None:
            sw_sub = sw_sub[order]
        return X_sub, y_sub, sw_sub
    n_augmented = n_target - n_samples
    augmented_indices = rng.choice(np.arange(n_samples), size=n_augmented, replace=True, p=p)
    X_combined = np.vstack([X, X[augmented_indices]])
    if y_arr.ndim == 1:
        y_combined = np.concatenate([y_arr, y_arr[augmented_indices]])
    else:
        y_combined = np.vstack([y_arr, y_arr[augmented_indices]])
    sw_combined = None
    if sample_weight is not None:
        indices_all = np.concatenate([np.arange(n_samples), augmented_indices])
        sw_combined = np.asarray(sample_weight)[indices_all]
    if shuffle:
        combined_indices = np.arange(len(y_combined))
        rng.shuffle(combined_indices)
        X_combined, y_combined = X_combined[combined_indices], y_combined[combined_indices]
        if sw_combined is not None:
            sw_combined = sw_combined[combined_indices]
    return X_combined, y_combined, sw_combined


# ---------------------------------------------------------------- smote

TOO_FEW_ROWS_MSG = ("Not enough samples for k-nearest neighbors. Returning original data "
                    "without augmentation.")


def _extrapolated(alpha, extrapolation):
    if extrapolation and extrapolation > 0.0:
        return (extrapolation + 1.0) * alpha - extrapolation / 2.0
    return alpha


def _interpolated(base, neigh, alpha):
    """base + alpha * (neigh - base), integers and booleans as float64 first."""
    if base.dtype.kind in "biu":
        base, neigh = base.astype(np.float64), neigh.astype(np.float64)
    return base + alpha[:, np.newaxis] * (neigh - base)


def reference_smote_augment(X, y, factor=10.0, k_neighbors=5, random_state=None,
                            distance_weights=None, shuffle=True, algorithm="auto", n_jobs=None,
                            extrapolation=0.0, *, sample_weight=None,
                            sample_weight_mode="passthrough"):
    X = check_array(X, accept_sparse=False, ensure_2d=True)
    y = check_array(y, ensure_2d=False)
    y_was_1d = y.ndim == 1
    if y_was_1d:
        y = y.reshape(-1, 1)
    check_consistent_length(X, y)
    n_samples = _num_samples(X)
    if factor < 1.0:
        raise ValueError("factor must be >= 1.0 for SMOTE augmentation, got %r" % factor)
    mode = str(sample_weight_mode).lower()
    if mode not in ("passthrough", "consume"):
        raise ValueError(MODE_MSG)
    if mode == "passthrough":
        _check_carried_length(sample_weight, n_samples)

    def targets(a):
        return a.reshape(-1) if y_was_1d else a

    def unshuffled():
        return X, targets(y), _output_weights(mode, sample_weight, None, n_samples)

    if factor == 1.0:
        if not shuffle:
            return unshuffled()
        rng = check_random_state(random_state)
        indices = rng.permutation(n_samples)
        return (X[indices], targets(y[indices]),
                _output_weights(mode, sample_weight, indices, n_samples))
    n_synthetic = int(round(n_samples * (factor - 1.0)))
    if n_synthetic == 0:
        return unshuffled()
    k = min(k_neighbors, n_samples - 1)
    if k <= 0:
        warnings.warn(TOO_FEW_ROWS_MSG, UserWarning)
        return unshuffled()

    rng = check_random_state(random_state)
    metric_params = None
    if distance_weights is not None:
        dw = np.asarray(distance_weights)
        if dw.shape != (X.shape[1],):
            raise ValueError(f"distance_weights must have shape ({X.shape[1]},), got {dw.shape}")
        metric_params = {"w": dw}
    nn = NearestNeighbors(n_neighbors=k + 1, algorithm=algorithm, n_jobs=n_jobs,
                          metric="minkowski", metric_params=metric_params)
    nn.fit(X)
    _, neighbor_indices = nn.kneighbors(X)
    neighbor_indices = neighbor_indices[:, 1:]
    if mode == "consume" and sample_weight is not None:
        p = _consume_probabilities(sample_weight, n_samples)
        selected_indices = rng.choice(n_samples, size=n_synthetic, replace=True, p=p)
    else:
        selected_indices = rng.randint(0, n_samples, size=n_synthetic)
    selected_neighbors = rng.randint(0, k, size=n_synthetic)
    chosen_neighbor_indices = neighbor_indices[selected_indices, selected_neighbors]
    alpha = _extrapolated(rng.rand(n_synthetic), extrapolation)
    base_X, neigh_X = X[selected_indices], X[chosen_neighbor_indices]
    base_y, neigh_y = y[selected_indices], y[chosen_neighbor_indices]
    X_synthetic = _interpolated(base_X, neigh_X, alpha)
    y_synthetic = _interpolated(base_y, neigh_y, alpha)
    X_augmented = np.vstack([X, X_synthetic])
    y_augmented = np.vstack([y, y_synthetic])
    if mode == "consume":
        sw_augmented = np.ones(X_augmented.shape[0], dtype=float)
    elif sample_weight is None:
        sw_augmented = None
    else:
        alpha_clip = np.clip(alpha, 0.0, 1.0)
        w = np.asarray(sample_weight)
        w_syn = (1.0 - alpha_clip) * w[selected_indices] + alpha_clip * w[chosen_neighbor_indices]
        sw_augmented = np.concatenate([w, w_syn])
    if shuffle:
        indices = rng.permutation(y_augmented.shape[0])
        X_augmented, y_augmented = X_augmented[indices], y_augmented[indices]
        if sw_augmented is not None:
            sw_augmented = sw_augmented[indices]
    return X_augmented, targets(y_augmented), sw_augmented


def reference_class_quotas(n_synthetic_total, class_counts):
    """Per-class quotas (labels in ascending order), corrected to sum to the
    total; when rows are taken back, a class already at 0 is passed over."""
    total = float(sum(class_counts))
    shares = [n_synthetic_total * (count / total) for count in class_counts]
    quotas = [max(0, int(round(share))) for share in shares]
    delta = n_synthetic_total - sum(quotas)
    if delta:
        order = sorted(range(len(quotas)), key=lambda i: shares[i] - quotas[i], reverse=True)
        pos = 0
        for _ in range(abs(delta)):
            if delta > 0:
                quotas[order[pos % len(order)]] += 1
            else:
                while quotas[order[pos % len(order)]] == 0:
                    pos += 1
                quotas[order[pos % len(order)]] -= 1
            pos += 1
    return quotas


def reference_smote_classifier_set(X, y, sample_weight=None, *, factor=2.0, k_neighbors=5,
                                   random_state=None, shuffle=True, algorithm="auto",
                                   n_jobs=None, extrapolation=0.0,
                                   sample_weight_mode="passthrough"):
    """The rows, labels and weights SMOTEAugmentedClassifier.fit hands to its
    inner fit, one boolean mask per class."""
    X, y = check_X_y(X, y, multi_output=False)
    rng = check_random_state(random_state)
    n_samples = X.shape[0]
    if factor < 1.0:
        raise ValueError("factor must be >= 1.0 for SMOTE augmentation")
    mode = str(sample_weight_mode).lower()
    if mode not in ("passthrough", "consume"):
        raise ValueError(MODE_MSG)
    _check_carried_length(sample_weight, n_samples)
    if factor == 1.0:
        if shuffle:
            idx = rng.permutation(n_samples)
            X, y = X[idx], y[idx]
            if sample_weight is not None:
                sample_weight = np.asarray(sample_weight)[idx]
        return X, y, sample_weight
    y_arr = np.asarray(y)
    classes = np.unique(y_arr)
    n_synthetic_total = int(round(n_samples * (factor - 1.0)))
    if n_synthetic_total <= 0:
        return X, y, sample_weight
    counts = [int(np.sum(y_arr == c)) for c in classes]
    quotas = reference_class_quotas(n_synthetic_total, counts)
    X_synth_list, y_synth_list = [], []
    for c, n_synth_c in zip(classes, quotas):
        if n_synth_c <= 0:
            continue
        mask = y_arr == c
        X_c = X[mask]
        sw_c = np.asarray(sample_weight)[mask] if sample_weight is not None else None
        if X_c.shape[0] <= 1:
            continue
        k = min(k_neighbors, X_c.shape[0] - 1)
        if k <= 0:
            continue
        nn = NearestNeighbors(n_neighbors=k + 1, algorithm=algorithm, n_jobs=n_jobs)
        nn.fit(X_c)
        _, all_neighbors = nn.kneighbors(X_c)
        neigh_idx = all_neighbors[:, 1:]
        if sample_weight is not None and mode == "consume":
            total = float(sw_c.sum())
            if not np.isfinite(total) or total <= 0:
                raise ValueError("Sum of sample_weight must be positive")
            base_idx = rng.choice(X_c.shape[0], size=n_synth_c, replace=True, p=sw_c / total)
        else:
            base_idx = rng.randint(0, X_c.shape[0], size=n_synth_c)
        neigh_choice = rng.randint(0, k, size=n_synth_c)
        neigh_pick = neigh_idx[base_idx, neigh_choice]
        base_X, neigh_X = X_c[base_idx], X_c[neigh_pick]
        alpha = _extrapolated(rng.rand(n_synth_c), extrapolation)
        X_synth_list.append(_interpolated(base_X, neigh_X, alpha))
        y_synth_list.append(np.full(n_synth_c, c))
    if not X_synth_list:
        X_aug, y_aug = X, y
        sw_aug = np.asarray(sample_weight) if sample_weight is not None else None
    else:
        X_aug = np.vstack([X, np.vstack(X_synth_list)])
        y_synth = np.concatenate(y_synth_list)
        y_aug = np.concatenate([y_arr, y_synth])
        if sample_weight is None or mode == "consume":
            sw_aug = None
        else:
            sw_aug = np.concatenate([np.asarray(sample_weight),
                                     np.ones(len(y_synth), dtype=float)])
    if shuffle:
        idx = rng.permutation(X_aug.shape[0])
        X_aug, y_aug = X_aug[idx], y_aug[idx]
        if sw_aug is not None:
            sw_aug = sw_aug[idx]
    return X_aug, y_aug, sw_aug


# ---------------------------------------------------------- logarithm scaler

class ReferenceLogarithmScaler:
    """LogarithmScaler's transform and inverse written with numpy calls only.

    Reads the options from `est` (a LogarithmScaler) at each call, as the
    scaler does; validation as the scaler's: check_array with float dtype,
    NaN and infinity allowed.
    """

    def __init__(self, est):
        self.est = est

    def lower_bound(self):
        e = self.est
        if e.mode in ("log10", "log"):
            return None if e.vmin is None else float(e.vmin)
        if e.vmin is None and e.eps <= 0.0:
            return None
        return -1.0 + float(max(float(e.eps), float(e.vmin or 0.0)))

    def transform(self, X):
        X = check_array(X, ensure_2d=True, dtype=float, ensure_all_finite=False)
        Z = np.negative(X) if self.est.inverted else X
        lb = self.lower_bound()
        f = {"log10": np.log10, "log": np.log}.get(self.est.mode, np.log1p)
        return f(Z) if lb is None else f(np.clip(Z, lb, None))

    def inverse_transform(self, X):
        X = check_array(X, ensure_2d=True, dtype=float, ensure_all_finite=False)
        mode = self.est.mode
        if mode == "log10":
            Z = np.power(10.0, X)
        elif mode == "log":
            Z = np.exp(X)
        else:
            Z = np.expm1(X)
        return np.negative(Z) if self.est.inverted else Z


# ---------------------------------------------------------------- voting

def reference_voting_raw(members, X, **predict_params):
    """The members' predictions side by side, as VotingRegressor.predict_raw."""
    X = check_array(X, dtype=FLOAT_DTYPES)
    preds = [member.predict(X, **predict_params) for member in members]
    if np.asarray(preds[0]).ndim == 1:
        return np.stack(preds, axis=1)
    return np.transpose(np.stack(preds, axis=0), (1, 0, 2))


def reference_voting_statistics(predictions, weights=None, return_std=False):
    """Weighted mean (and population spread) over axis 1."""
    mean = np.average(predictions, axis=1, weights=weights)
    if not return_std:
        return mean
    if weights is None:
        variance = np.var(predictions, axis=1)
    else:
        centre = mean[:, np.newaxis] if len(predictions.shape) == 2 else mean[:, np.newaxis, :]
        variance = np.average((predictions - centre) ** 2, axis=1, weights=weights)
    return mean, np.sqrt(variance)


def reference_voting_predict(members, X, weights=None, return_std=False, scale_func=None):
    """VotingRegressor.predict written with numpy over fitted `members`
    (none of them dropped, so one weight each)."""
    if weights is not None and len(weights) != len(members):
        raise ValueError("Number of `estimators` and weights must be equal; got"
                         f" {len(weights)} weights, {len(members)} estimators")
    predictions = reference_voting_raw(members, X)
    if scale_func is not None:
        predictions = scale_func(predictions)
    return reference_voting_statistics(predictions, weights, return_std)


# ---------------------------------------------------------- mixture of experts

def reference_simple_aggregation(means, stds):
    return np.mean(means, axis=0), np.sqrt(np.mean(stds ** 2, axis=0))


def reference_inverse_variance_aggregation(means, stds, epsilon):
    inv_variances = 1.0 / (stds ** 2 + epsilon)
    weights = inv_variances / np.sum(inv_variances, axis=0, keepdims=True)
    final_mean = np.sum(weights * means, axis=0)
    return final_mean, np.sqrt(1.0 / np.sum(inv_variances, axis=0))


def reference_mixture_aggregation(means, stds, epsilon, weights=None):
    """The mixture's moments, its variance taken about the mixture mean."""
    variances = stds ** 2
    if weights is None:
        weights = np.ones(len(means)) / len(means)
    else:
        weights = np.asarray(weights)
        weights = weights / np.sum(weights)
    weights = weights.reshape((-1,) + (1,) * (np.ndim(means) - 1))
    final_mean = np.sum(weights * means, axis=0)
    final_variance = np.sum(weights * (variances + (means - final_mean) ** 2), axis=0)
    return final_mean, np.sqrt(np.maximum(final_variance, epsilon))


def reference_moe_aggregate(method, means, stds, epsilon, weights=None):
    means, stds = np.asarray(means), np.asarray(stds)
    if method == "simple":
        return reference_simple_aggregation(means, stds)
    if method == "inverse_variance":
        return reference_inverse_variance_aggregation(means, stds, epsilon)
    return reference_mixture_aggregation(means, stds, epsilon, weights)


def reference_select_confident(means, stds, n_active):
    """The n_active most confident experts of every row, stacked."""
    all_preds, all_stds = np.array(means), np.array(stds)
    if all_stds.ndim == 3:
        active = np.argsort(np.mean(all_stds, axis=2), axis=0)[:n_active][..., np.newaxis]
    else:
        active = np.argsort(all_stds, axis=0)[:n_active]
    return (np.take_along_axis(all_preds, active, axis=0),
            np.take_along_axis(all_stds, active, axis=0))


def reference_inverse_distance_columns(distances, epsilon):
    weights = 1.0 / (distances + epsilon)
    return weights / np.sum(weights, axis=0, keepdims=True)


def reference_moe_predict(moe, X, **kwargs):
    """predict(X, return_std=True) of a fitted MixtureOfExpertsRegressor,
    written out with numpy, scipy and joblib on its fitted experts."""
    from joblib import Parallel, delayed
    from scipy.spatial.distance import cdist

    X = check_array(X)
    method, epsilon = moe.aggregation_method, moe.epsilon
    if moe.routing == "confidence":
        answers = Parallel(n_jobs=moe.n_jobs)(
            delayed(lambda est: est.predict(X, return_std=True, **kwargs))(est)
            for est in moe.estimators_)
        active_preds, active_stds = reference_select_confident(
            [a[0] for a in answers], [a[1] for a in answers], moe.n_active)
        return reference_moe_aggregate(method, active_preds, active_stds, epsilon)

    mask = moe.distance_cols_
    distances = cdist(X[:, mask], moe.estimator_centers_[:, mask])
    active = np.argsort(distances, axis=1)[:, :moe.n_active]
    probe, _ = moe.estimators_[active[0, 0]].predict(X[0:1], return_std=True, **kwargs)
    multi_output = np.ndim(probe) == 2
    shape = (len(X), probe.shape[1]) if multi_output else len(X)
    final_preds, final_stds = np.zeros(shape), np.zeros(shape)

    def point(i):
        answers = [moe.estimators_[e].predict(X[i].reshape(1, -1), return_std=True, **kwargs)
                   for e in active[i]]
        if multi_output:
            means = np.stack([a[0] for a in answers], axis=0)
            stds = np.stack([a[1] for a in answers], axis=0)
        else:
            means = np.array([a[0] for a in answers]).reshape(-1, 1)
            stds = np.array([a[1] for a in answers]).reshape(-1, 1)
        if method == "mixture" and len(active[i]) > 1:
            weights = 1.0 / (distances[i, active[i]] + epsilon)
            weights = weights / np.sum(weights)
            pred, std = reference_mixture_aggregation(means, stds, epsilon, weights)
        else:
            pred, std = reference_moe_aggregate(method, means, stds, epsilon)
        return pred[0], std[0]

    for i, (pred, std) in enumerate(Parallel(n_jobs=moe.n_jobs)(delayed(point)(i)
                                                                 for i in range(len(X)))):
        final_preds[i], final_stds[i] = pred, std
    return final_preds, final_stds
