"""LogarithmScaler's transform and inverse_transform against plain numpy.

Runs both on a 1,000,000 x 20 float64 matrix, side by side, for each mode
with and without a clip, forward and inverse (and one inverted case); prints
best-of-N wall time, peak traced memory (tracemalloc sees numpy's
allocations, the extension's result included) and their ratios, and checks
that both give identical arrays.  One numpy.copyto of the input is timed as
the floor that any pass over the data pays.

Large inputs run on the threads that scikit-learn's OpenMP code would use;
set OMP_NUM_THREADS (or use threadpoolctl) to change that.
"""

import sys
from functools import partial
from pathlib import Path

# The numpy formulation and the result comparison are the tests' own (tests/numpy_reference.py).
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

import numpy as np  # noqa: E402
from _harness import Table, best_times  # noqa: E402
from numpy_reference import ReferenceLogarithmScaler, array_difference  # noqa: E402
from sklearn.utils._openmp_helpers import _openmp_effective_n_threads  # noqa: E402

from tavlo.preprocessing import LogarithmScaler  # noqa: E402

N_SAMPLES, N_FEATURES, REPEATS = 1_000_000, 20, 7


def same_array(got, want):
    return array_difference(got, want) is None


def main():
    rng = np.random.RandomState(0)
    # Positive entries for log10 and log, entries above -1 for log1p; about
    # a tenth of them fall below the clip bounds used.
    X_pos = rng.uniform(1e-3, 100.0, size=(N_SAMPLES, N_FEATURES))
    X_log1p = rng.uniform(-0.9, 100.0, size=(N_SAMPLES, N_FEATURES))
    cases = [
        ("log10", X_pos, dict(mode="log10")),
        ("log10, vmin 10", X_pos, dict(mode="log10", vmin=10.0)),
        ("log", X_pos, dict(mode="log")),
        ("log, vmin 10", X_pos, dict(mode="log", vmin=10.0)),
        ("log1p", X_log1p, dict(mode="log1p")),
        ("log1p, eps 1", X_log1p, dict(mode="log1p", eps=1.0)),
        ("log10, inverted, vmin 10", -X_pos, dict(mode="log10", inverted=True, vmin=10.0)),
    ]
    print(f"LogarithmScaler on {N_SAMPLES} x {N_FEATURES} float64, best of {REPEATS}, "
          f"{_openmp_effective_n_threads()} threads allowed")
    (t_copy,) = best_times([partial(np.copyto, np.empty_like(X_pos), X_pos)], REPEATS)
    print(f"one numpy.copyto of the input: {t_copy * 1e3:.3f} ms")
    table = Table(case_width=34)
    for name, X, params in cases:
        est = LogarithmScaler(**params).fit(X)
        ref = ReferenceLogarithmScaler(est)
        table.case(f"transform {name}", partial(est.transform, X), partial(ref.transform, X),
                   REPEATS, same=same_array)
        Z = est.transform(X)
        table.case(f"inverse {name}", partial(est.inverse_transform, Z),
                   partial(ref.inverse_transform, Z), REPEATS, same=same_array)
        del Z
    return table.finish()


if __name__ == "__main__":
    sys.exit(main())
