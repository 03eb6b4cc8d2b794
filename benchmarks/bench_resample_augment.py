"""resample_augment against the same steps written with plain numpy.

Runs both on a 200,000 x 20 float64 matrix with the same seed, side by side,
for a growing set (factor 10), a shrinking set (factor 0.3) and the two
equal-size paths; prints best-of-N wall time, peak traced memory
(tracemalloc sees numpy's allocations, the extension's arrays included) and
their ratios, and checks that both give identical arrays.
"""

import sys
from pathlib import Path

# The numpy formulation and the result comparison are the tests' own (tests/numpy_reference.py).
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

import numpy as np  # noqa: E402
from _harness import Table  # noqa: E402
from numpy_reference import reference_resample_augment  # noqa: E402
from sklearn.utils._param_validation import Interval, Real, validate_params  # noqa: E402

from tavlo.augmentation import resample_augment  # noqa: E402

N_SAMPLES, N_FEATURES, SEED, REPEATS = 200_000, 20, 0, 7

# The numpy formulation carries the same parameter validation, so both sides
# pay for it.
numpy_resample = validate_params(
    {
        "X": ["array-like"],
        "y": ["array-like"],
        "factor": [Interval(Real, 0.0, None, closed="neither")],
        "shuffle": ["boolean"],
        "random_state": ["random_state"],
    },
    prefer_skip_nested_validation=True,
)(reference_resample_augment)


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
    table = Table(case_width=32)
    table.cases(cases, resample_augment, numpy_resample, X, y, REPEATS, random_state=SEED)
    return table.finish()


if __name__ == "__main__":
    sys.exit(main())
