"""The log-space metrics against their plain numpy formulation.

log_r2_score, mean_squared_log_error and log_fraction_of_variance_unexplained
on 1,000,000 x 1 and on 200,000 x 5 with weights, with "raw_values" and
"uniform_average", and with nan_policy="drop" on data whose logarithms are 1%
non-finite; best-of-N wall time and peak traced memory of each side, their
ratios, and whether both gave the same result bit for bit.  Two floors are
timed in the same run: one numpy.copyto of both inputs (the memory bound)
and numpy's log1p of both inputs (the transform every metric pays); the last
column gives each tavlo time as a multiple of the log1p floor.
"""

import sys
from functools import partial
from pathlib import Path

# The numpy formulation is the tests' own (tests/metrics_reference.py).
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

import numpy as np  # noqa: E402
from _harness import Table, best_times  # noqa: E402
from metrics_reference import REFERENCE, same_result  # noqa: E402

import tavlo.metrics as metrics  # noqa: E402

SEED, REPEATS = 0, 15
METRICS = ["log_r2_score", "mean_squared_log_error", "log_fraction_of_variance_unexplained"]


def make_data(n, k, rng, nonfinite=0.0):
    shape = (n,) if k == 1 else (n, k)
    y_true = rng.lognormal(1.0, 1.0, size=shape)
    y_pred = y_true * rng.lognormal(0.0, 0.3, size=shape)
    if nonfinite:
        # NaN targets: non-finite logarithms that the transform makes without a warning.
        y_true[rng.random(n) < nonfinite] = np.nan
    return y_true, y_pred


def floors(y_true, y_pred):
    """The memory bound and the transform alone, as zero-argument calls."""
    out_t, out_p = np.empty_like(y_true), np.empty_like(y_pred)

    def copy():
        np.copyto(out_t, y_true)
        np.copyto(out_p, y_pred)

    def transform():
        return np.log1p(y_true), np.log1p(y_pred)

    return copy, transform


def main():
    rng = np.random.default_rng(SEED)
    datasets = [
        ("1,000,000 x 1", *make_data(1_000_000, 1, rng), None, "raise"),
        ("200,000 x 5, weights", *make_data(200_000, 5, rng), rng.uniform(0.5, 2.0, 200_000), "raise"),
        ("1,000,000 x 1, 1% NaN, drop", *make_data(1_000_000, 1, rng, 0.01), None, "drop"),
        ("200,000 x 5, weights, 1% NaN, drop", *make_data(200_000, 5, rng, 0.01),
         rng.uniform(0.5, 2.0, 200_000), "drop"),
    ]
    all_same = True
    ratios = []
    for title, y_true, y_pred, weights, policy in datasets:
        copy, transform = floors(y_true, y_pred)
        t_copy, t_log = best_times([copy, transform], REPEATS)
        print(f"\n{title}: copyto of both inputs {t_copy * 1e3:.3f} ms, "
              f"log1p of both inputs {t_log * 1e3:.3f} ms")
        table = Table(case_width=52)
        for name in METRICS:
            for multioutput in ("uniform_average", "raw_values"):
                kwargs = dict(sample_weight=weights, multioutput=multioutput, nan_policy=policy)
                tavlo_fn = partial(getattr(metrics, name), y_true, y_pred, **kwargs)
                table.case(f"{name} {multioutput}", tavlo_fn,
                           partial(REFERENCE[name], y_true, y_pred, **kwargs), REPEATS,
                           same=same_result)
                # Timed again beside the transform, so that both see the same machine.
                t_tavlo, t_transform = best_times([tavlo_fn, transform], REPEATS)
                ratios.append((f"{title}: {name} {multioutput}", t_tavlo / t_transform))
        all_same &= table.finish() == 0
    print("\ntavlo time / time of log1p of both inputs (timed side by side)")
    for case, ratio in ratios:
        print(f"  {case:84s} {ratio:5.2f}")
    return 0 if all_same else 1


if __name__ == "__main__":
    sys.exit(main())
