"""Plain numpy formulation of tavlo.metrics, step by step.

Each function writes the metric of the same name out with whole-array numpy
operations and scikit-learn's validation, as the metrics are defined; the
tests compare tavlo with it (bit for bit where the summation order allows)
and the benchmark times tavlo against it.
"""

import warnings

import numpy as np
from sklearn.exceptions import UndefinedMetricWarning
from sklearn.utils.validation import check_array, check_consistent_length

FEW_ROWS_MSG = "R^2 score is not well-defined with less than two samples."
NONFINITE_MSG = "Non-finite values encountered after log transform."
ALL_DROPPED_MSG = "All samples were dropped by nan_policy='drop'."
NAN_POLICY_MSG = "nan_policy must be one of {'raise','drop'}"
LOG10_DOMAIN_MSG = "Targets and predictions for log10-space metrics must be strictly positive."
LOG1P_DOMAIN_MSG = "Targets and predictions for log1p-space metrics must be >= -1."


def check(y_true, y_pred, sample_weight=None, multioutput="uniform_average", allow_nan=False):
    check_consistent_length(y_true, y_pred)
    finite = "allow-nan" if allow_nan else True
    y_true = check_array(y_true, ensure_2d=False, dtype=float, ensure_all_finite=finite)
    y_pred = check_array(y_pred, ensure_2d=False, dtype=float, ensure_all_finite=finite)
    if y_true.ndim == 1:
        y_true = y_true.reshape(-1, 1)
    if y_pred.ndim == 1:
        y_pred = y_pred.reshape(-1, 1)
    if y_true.shape != y_pred.shape:
        raise ValueError(f"y_true and y_pred have different shapes: {y_true.shape} vs {y_pred.shape}")
    if sample_weight is not None:
        sample_weight = np.asarray(sample_weight, dtype=float)
        if sample_weight.ndim != 1 or sample_weight.shape[0] != y_true.shape[0]:
            raise ValueError("sample_weight must be 1D with length equal to n_samples")
        if np.any(sample_weight < 0):
            raise ValueError("sample_weight must be non-negative")
    if multioutput is None:
        raise ValueError("multioutput must be 'raw_values', 'uniform_average' or an array-like of "
                         "output weights, got None")
    if isinstance(multioutput, str):
        if multioutput not in {"raw_values", "uniform_average"}:
            raise ValueError("multioutput must be 'raw_values' or 'uniform_average' when a string")
    else:
        multioutput = np.asarray(list(multioutput), dtype=float)
        if multioutput.ndim != 1 or multioutput.shape[0] != y_true.shape[1]:
            raise ValueError("multioutput weights must be 1D with length equal to n_outputs")
    return y_true, y_pred, sample_weight, multioutput


def prepare_logs(y_true, y_pred, sample_weight, multioutput, *, transform, family, nan_policy):
    if nan_policy not in {"raise", "drop"}:
        raise ValueError(NAN_POLICY_MSG)
    if nan_policy == "raise":
        if family == "log10":
            if np.any(y_true <= 0) or np.any(y_pred <= 0):
                raise ValueError(LOG10_DOMAIN_MSG)
        elif family == "log1p":
            if np.any(y_true < -1) or np.any(y_pred < -1):
                raise ValueError(LOG1P_DOMAIN_MSG)
        log_true = transform(y_true)
        log_pred = transform(y_pred)
        if np.any(~np.isfinite(log_true)) or np.any(~np.isfinite(log_pred)):
            raise ValueError(NONFINITE_MSG)
        return log_true, log_pred, sample_weight, multioutput
    log_true = transform(y_true)
    log_pred = transform(y_pred)
    finite_rows = np.all(np.isfinite(log_true), axis=1) & np.all(np.isfinite(log_pred), axis=1)
    if not np.any(finite_rows):
        raise ValueError(ALL_DROPPED_MSG)
    log_true = log_true[finite_rows]
    log_pred = log_pred[finite_rows]
    if sample_weight is not None:
        sample_weight = sample_weight[finite_rows]
    return log_true, log_pred, sample_weight, multioutput


def weighted_mean_per_output(values, sample_weight):
    if sample_weight is None:
        return np.mean(values, axis=0)
    return np.average(values, axis=0, weights=sample_weight)


def aggregate(per_output, multioutput):
    if isinstance(multioutput, str):
        if multioutput == "raw_values":
            return per_output
        return float(np.mean(per_output))
    return float(np.average(per_output, weights=np.asarray(multioutput, dtype=float)))


FAMILIES = {"log": (np.log1p, "log1p"), "log10": (np.log10, "log10")}


def _logs(space, y_true, y_pred, sample_weight, multioutput, nan_policy):
    checked = check(y_true, y_pred, sample_weight, multioutput, allow_nan=nan_policy == "drop")
    transform, family = FAMILIES[space]
    return prepare_logs(*checked, transform=transform, family=family, nan_policy=nan_policy)


def error_metric(kind, space):
    """The reference of one error metric: kind "absolute", "squared", "root"
    or "percentage", space "log" or "log10"."""

    def metric(y_true, y_pred, *, sample_weight=None, multioutput="uniform_average",
               eps=np.finfo(float).eps, nan_policy="raise"):
        log_true, log_pred, sample_weight, multioutput = _logs(
            space, y_true, y_pred, sample_weight, multioutput, nan_policy)
        if kind == "absolute":
            values = np.abs(log_true - log_pred)
        elif kind == "percentage":
            abs_true = np.abs(log_true)
            denom = np.maximum(abs_true, float(eps))
            values = np.abs((log_true - log_pred) / denom)
        else:
            values = (log_true - log_pred) ** 2
        per_output = weighted_mean_per_output(values, sample_weight)
        if kind == "root":
            per_output = np.sqrt(per_output)
        return aggregate(per_output, multioutput)

    return metric


def _sums_of_squares(log_true, log_pred, sample_weight):
    if sample_weight is None:
        residual = log_true - log_pred
        ss_res = np.sum(residual ** 2, axis=0)
        mean_true = np.mean(log_true, axis=0)
        ss_tot = np.sum((log_true - mean_true) ** 2, axis=0)
    else:
        w = sample_weight.reshape(-1, 1)
        w_sum = np.sum(w, axis=0)
        residual = log_true - log_pred
        ss_res = np.sum(w * residual ** 2, axis=0)
        mean_true = np.sum(w * log_true, axis=0) / w_sum
        ss_tot = np.sum(w * (log_true - mean_true) ** 2, axis=0)
    return ss_res, ss_tot


def _r2(log_true, log_pred, sample_weight, multioutput):
    if log_true.shape[0] < 2:
        warnings.warn(FEW_ROWS_MSG, UndefinedMetricWarning)
        return float("nan")
    ss_res, ss_tot = _sums_of_squares(log_true, log_pred, sample_weight)
    nonzero_res = ss_res != 0
    nonzero_tot = ss_tot != 0
    valid = nonzero_res & nonzero_tot
    scores = np.ones(log_true.shape[1], dtype=float)
    scores[valid] = 1.0 - ss_res[valid] / ss_tot[valid]
    scores[nonzero_res & ~nonzero_tot] = 0.0
    return aggregate(scores, multioutput)


def _fvu(y_true, y_pred, sample_weight, multioutput):
    if y_true.shape[0] < 2:
        warnings.warn(FEW_ROWS_MSG, UndefinedMetricWarning)
        return float("nan")
    ss_res, ss_tot = _sums_of_squares(y_true, y_pred, sample_weight)
    nonzero_tot = ss_tot != 0
    fvu = np.empty(y_true.shape[1], dtype=float)
    fvu[nonzero_tot] = ss_res[nonzero_tot] / ss_tot[nonzero_tot]
    const_mask = ~nonzero_tot
    if np.any(const_mask):
        fvu[const_mask] = np.where(ss_res[const_mask] == 0.0, 0.0, 1.0)
    return aggregate(fvu, multioutput)


def r2_metric(space):
    def metric(y_true, y_pred, *, sample_weight=None, multioutput="uniform_average",
               nan_policy="raise"):
        return _r2(*_logs(space, y_true, y_pred, sample_weight, multioutput, nan_policy))

    return metric


def fraction_of_variance_unexplained(y_true, y_pred, *, sample_weight=None,
                                     multioutput="uniform_average"):
    return _fvu(*check(y_true, y_pred, sample_weight, multioutput))


def log_fvu_metric(space):
    def metric(y_true, y_pred, *, sample_weight=None, multioutput="uniform_average",
               nan_policy="raise"):
        return _fvu(*_logs(space, y_true, y_pred, sample_weight, multioutput, nan_policy))

    return metric


REFERENCE = {}
for _space in ("log", "log10"):
    for _kind, _name in (("absolute", "mean_absolute_{}_error"), ("squared", "mean_squared_{}_error"),
                         ("root", "root_mean_squared_{}_error"),
                         ("percentage", "mean_absolute_percentage_{}_error")):
        REFERENCE[_name.format(_space)] = error_metric(_kind, _space)
    REFERENCE[f"{_space}_r2_score"] = r2_metric(_space)
    REFERENCE[f"{_space}_fraction_of_variance_unexplained"] = log_fvu_metric(_space)
REFERENCE["fraction_of_variance_unexplained"] = fraction_of_variance_unexplained


def same_result(got, want):
    """True when both results are the same float (NaN included) or arrays
    of the same dtype, shape and bytes."""
    if isinstance(want, float):
        return type(got) is float and (got == want or (np.isnan(got) and np.isnan(want)))
    return (type(got) is np.ndarray and got.dtype == want.dtype and got.shape == want.shape
            and got.tobytes() == want.tobytes())
