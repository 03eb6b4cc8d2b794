"""histogram_augment against the same steps written with plain numpy.

Runs both on a 100,000 x 20 float64 matrix with 3 outputs and target "xy"
(23 histograms per call) with the same seed, side by side, for a growing set
(factor 10), a shrinking set (factor 0.3) and the "generate" weighting;
prints best-of-N wall time, peak traced memory (tracemalloc sees numpy's
allocations, the extension's arrays included) and their ratios, and checks
that both give identical arrays.
"""

import sys
from pathlib import Path

# The numpy formulation and the result comparison are the tests' own (tests/numpy_reference.py).
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

import numpy as np  # noqa: E402
from _harness import Table  # noqa: E402
from numpy_reference import reference_histogram_augment  # noqa: E402
from sklearn.utils._param_validation import Interval, Real, validate_params  # noqa: E402

from tavlo.augmentation import histogram_augment  # noqa: E402

N_SAMPLES, N_FEATURES, N_OUTPUTS, SEED, REPEATS = 100_000, 20, 3, 0, 5

_BINS = [Interval(Real, 1, None, closed="left"), str, "array-like"]

# The numpy formulation carries the same parameter validation, so both sides
# pay for it.
numpy_histogram_augment = validate_params(
    {
        "X": ["array-like"], "y": ["array-like"], "n_bins": _BINS,
        "random_state": ["random_state"],
        "factor": [Interval(Real, 0.0, None, closed="neither")], "shuffle": ["boolean"],
        "smoothing_coeff": [Interval(Real, 0.0, None, closed="left")], "target": [str],
        "x_bins": [None] + _BINS, "y_bins": [None] + _BINS, "agg": [str],
    },
    prefer_skip_nested_validation=True,
)(reference_histogram_augment)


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
    table = Table(case_width=24)
    table.cases(cases, histogram_augment, numpy_histogram_augment, X, y, REPEATS, random_state=SEED)
    return table.finish()


if __name__ == "__main__":
    sys.exit(main())
