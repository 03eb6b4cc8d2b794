"""VotingRegressor.predict against the same steps written with plain numpy.

20 fitted LinearRegression members (each on its own bootstrap sample) with
weights, queried on 200,000 x 20 float64 rows, with one and three outputs,
with and without a scale_func.  Each case prints three rows:

- "predict": predict(X, return_std=True) end to end, tavlo against the
  numpy formulation (tests/numpy_reference.py);
- "stack + statistics": the same call with members that hand back answers
  computed beforehand (and a one-column X, so that validating it costs
  little), which leaves the stacking of the answers and the weighted mean
  and spread;
- "floor": the members' own predict calls alone, the part neither side can
  save, timed beside both;
- "scale_func alone": with a scale_func, the user's function applied to the
  stacked answers (made beforehand), which both sides run and neither can
  save, beside the "stack + statistics" budget of a fifth of numpy's time.

Both sides must give identical arrays.  BLAS runs on one thread, so that the
members' calls cost the same in every round on a shared machine.
"""

import sys
from pathlib import Path

# The numpy formulation and the result comparison are the tests' own (tests/numpy_reference.py).
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

import numpy as np  # noqa: E402
from _harness import Table, best_times, peak_memory  # noqa: E402
from numpy_reference import reference_voting_predict, reference_voting_raw  # noqa: E402
from sklearn.base import BaseEstimator, RegressorMixin  # noqa: E402
from sklearn.linear_model import LinearRegression  # noqa: E402
from threadpoolctl import threadpool_limits  # noqa: E402

from tavlo.ensemble import VotingRegressor  # noqa: E402

N_SAMPLES, N_FEATURES, N_MEMBERS, N_TRAIN, SEED, REPEATS = 200_000, 20, 20, 2_000, 0, 7


class Answer(RegressorMixin, BaseEstimator):
    """A fitted member whose predict returns an answer computed beforehand."""

    def __init__(self, answer=None):
        self.answer = answer

    def fit(self, X=None, y=None):
        self.fitted_ = True
        return self

    def predict(self, X):
        return self.answer


def members(rng, n_outputs):
    X = rng.normal(size=(N_TRAIN, N_FEATURES))
    coef = rng.normal(size=(N_FEATURES, n_outputs))
    y = X @ coef + rng.normal(size=(N_TRAIN, n_outputs))
    if n_outputs == 1:
        y = y[:, 0]
    fitted = []
    for _ in range(N_MEMBERS):
        rows = rng.randint(0, N_TRAIN, N_TRAIN)
        fitted.append(LinearRegression().fit(X[rows], y[rows]))
    return fitted


def scale(p):
    return p * 0.5


def main():
    rng = np.random.RandomState(1)
    X = rng.normal(size=(N_SAMPLES, N_FEATURES))
    weights = list(rng.uniform(0.5, 2.0, N_MEMBERS))
    print(f"VotingRegressor.predict(return_std=True): {N_MEMBERS} LinearRegression members, "
          f"weighted, {N_SAMPLES} x {N_FEATURES} float64 rows, best of {REPEATS}")
    table = Table(case_width=40)
    floors, scale_floors = [], []
    for n_outputs in (1, 3):
        fitted = members(rng, n_outputs)
        answers = [Answer(m.predict(X)).fit() for m in fitted]
        X_narrow = X[:, :1].copy()
        for scale_func, scale_name in ((None, ""), (scale, ", scale_func")):
            label = f"{n_outputs} output{'s' if n_outputs > 1 else ''}{scale_name}"
            for name, ms, rows in (("predict", fitted, X), ("stack + statistics", answers, X_narrow)):
                v = VotingRegressor([(f"m{i}", m) for i, m in enumerate(ms)],
                                    weights=weights).assume_fitted()
                table.case(
                    f"{label}: {name}",
                    lambda: v.predict(rows, return_std=True, scale_func=scale_func),
                    lambda: reference_voting_predict(ms, rows, weights, True, scale_func),
                    REPEATS)
            if scale_func is not None:
                stacked = reference_voting_raw(answers, X_narrow)
                t_scale, = best_times([lambda: scale_func(stacked)], REPEATS)
                scale_floors.append((label, t_scale, table.last[0] / 5))
                del stacked
            floor_fn = lambda: [m.predict(X) for m in fitted]  # noqa: E731
            v = VotingRegressor([(f"m{i}", m) for i, m in enumerate(fitted)],
                                weights=weights).assume_fitted()
            t_floor, t_tv, t_np = best_times(
                [floor_fn, lambda: v.predict(X, return_std=True, scale_func=scale_func),
                 lambda: reference_voting_predict(fitted, X, weights, True, scale_func)], REPEATS)
            m_floor, _ = peak_memory(floor_fn)
            floors.append((label, t_floor, t_tv, t_np, m_floor))
    code = table.finish()
    print()
    print(f"{'floor: members alone':40s} {'floor ms':>10s} {'tavlo/floor':>12s} "
          f"{'numpy/floor':>12s} {'floor MB':>9s}")
    for label, t_floor, t_tv, t_np, m_floor in floors:
        print(f"{label:40s} {t_floor * 1e3:10.3f} {t_tv / t_floor:12.2f} {t_np / t_floor:12.2f} "
              f"{m_floor / 2**20:9.2f}")
    print()
    print(f"{'scale_func alone (stack + statistics)':40s} {'scale ms':>10s} {'budget ms':>10s} "
          f"{'scale/budget':>13s}")
    for label, t_scale, budget in scale_floors:
        print(f"{label:40s} {t_scale * 1e3:10.3f} {budget * 1e3:10.3f} {t_scale / budget:13.2f}")
    return code


if __name__ == "__main__":
    with threadpool_limits(limits=1, user_api="blas"):
        sys.exit(main())
