"""gaussian_augment against the plain numpy formulation of the same steps.

Both run side by side with the same seed on the same data; the script prints
the time ratio (tavlo / numpy, best of several runs) and the peak traced
memory ratio (tracemalloc sees numpy's allocations, and the extension's
results are numpy arrays too), and checks that the results are identical.

Run: PYTHONPATH=<build dir> python benchmarks/bench_gaussian_augment.py
"""

import sys
from functools import partial
from pathlib import Path

# The numpy formulation and the result comparison are the tests' own (tests/numpy_reference.py).
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

import numpy as np  # noqa: E402
from _harness import Table  # noqa: E402
from numpy_reference import reference_gaussian_augment  # noqa: E402

from tavlo.augmentation import gaussian_augment  # noqa: E402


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
    print("gaussian_augment, factor 10")
    table = Table(case_width=40)
    for name, n, d, extra, repeats in cases:
        extra = dict(extra)
        dtype = extra.pop("dtype", np.float64)
        data = np.random.RandomState(0)
        X = data.normal(size=(n, d)).astype(dtype)
        y = data.normal(size=n).astype(dtype)
        if extra.get("sample_weight") == "w":
            extra["sample_weight"] = data.uniform(0.5, 2.0, n)
        kwargs = dict(factor=10.0, random_state=42, **extra)
        table.case(name, partial(gaussian_augment, X, y, **kwargs),
                   partial(reference_gaussian_augment, X, y, **kwargs), repeats)
    return table.finish()


if __name__ == "__main__":
    sys.exit(main())
