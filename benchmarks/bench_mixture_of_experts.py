"""MixtureOfExpertsRegressor against the same steps written with numpy.

Cheap experts (BayesianRidge, which answers return_std) so that the work
around the experts shows:
- confidence routing: predict on 200,000 rows with 10 experts and n_active 3,
  end to end, and the routing-plus-aggregation step alone (experts that hand
  back answers computed beforehand);
- distance routing: predict on 2,000 rows (one joblib task per row);
- the k-means split: fit on 100,000 x 10.
Beside each end-to-end figure stands its floor, timed in the same rounds:
the experts' own calls (predict on the same rows, or KMeans plus the
experts' fits) alone.
Both sides run in one process with the same seed; the table checks that
they give identical arrays.

The experts' BLAS and KMeans run on one thread; tavlo's native passes run on
the threads scikit-learn's OpenMP code would use (set OMP_NUM_THREADS or use
threadpoolctl to change that).  The confidence step is shown on one thread as
well.
"""

import os
import sys
from pathlib import Path

# One BLAS thread: the experts' calls are the floor, and on a shared machine
# a BLAS thread pool makes them (and every ratio) noisy.
for _var in ("OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

import numpy as np  # noqa: E402
from _harness import Table  # noqa: E402
from joblib import Parallel, delayed  # noqa: E402
from numpy_reference import (  # noqa: E402
    reference_moe_aggregate,
    reference_inverse_distance_columns,
    reference_moe_predict,
    reference_select_confident,
)
from scipy.spatial.distance import cdist  # noqa: E402
from sklearn.base import BaseEstimator, RegressorMixin, clone  # noqa: E402
from sklearn.cluster import KMeans  # noqa: E402
from sklearn.linear_model import BayesianRidge  # noqa: E402
from sklearn.utils import check_random_state, check_X_y  # noqa: E402
from sklearn.utils._openmp_helpers import _openmp_effective_n_threads  # noqa: E402
from threadpoolctl import threadpool_limits  # noqa: E402

from tavlo.ensemble import MixtureOfExpertsRegressor  # noqa: E402

SEED, REPEATS = 0, 5


class Answer(RegressorMixin, BaseEstimator):
    """An expert that hands back an answer computed beforehand."""

    def __init__(self, answer=None):
        self.answer = answer

    def fit(self, X, y):
        return self

    def predict(self, X, return_std=False):
        return self.answer


def data(n, d, rng):
    X = rng.normal(size=(n, d))
    y = X @ rng.normal(size=d) + np.sin(3 * X[:, 0]) + 0.1 * rng.normal(size=n)
    return X, y


def experts_alone(moe, X):
    """The floor of confidence routing: every expert's own predict on X."""
    return [est.predict(X, return_std=True) for est in moe.estimators_]


def distance_experts_alone(moe, X):
    """The floor of distance routing: the same one-row expert calls, k per row
    plus the probe."""
    mask = moe.distance_cols_
    distances = cdist(X[:, mask], moe.estimator_centers_[:, mask])
    active = np.argsort(distances, axis=1)[:, :moe.n_active]
    out = [moe.estimators_[active[0, 0]].predict(X[0:1], return_std=True)]
    for i in range(len(X)):
        row = X[i].reshape(1, -1)
        out.extend(moe.estimators_[e].predict(row, return_std=True) for e in active[i])
    return out


def reference_kmeans_fit(moe, X, y):
    """The k-means split with numpy: (sample indices of every expert, centres)."""
    X, y = check_X_y(X, y, multi_output=True)
    X_train, y_train = X.copy(), y.copy()  # noqa: F841 (the copies fit keeps)
    rs = check_random_state(moe.random_state)
    mask = np.ones(X.shape[1], dtype=bool)
    km = KMeans(n_clusters=moe.n_clusters, random_state=rs, n_init="auto").fit(X[:, mask])
    targets = rs.choice(moe.n_clusters, moe.n_estimators)
    n_abs = max(1, round(len(X) / moe.n_estimators * moe.sampling_factor))
    weights = reference_inverse_distance_columns(cdist(X[:, mask], km.cluster_centers_),
                                                 moe.epsilon)
    samples = []
    for t in targets:
        idx = rs.choice(len(X), size=n_abs, replace=True, p=weights[:, t])
        samples.append((X[idx], y[idx], idx))

    def fit_one(sample):
        expert = clone(moe.estimator).fit(sample[0], sample[1])
        return expert, np.mean(sample[0], axis=0), sample[2]

    results = Parallel(n_jobs=moe.n_jobs)(delayed(fit_one)(s) for s in samples)
    return np.array([r[2] for r in results]), np.array([r[1] for r in results])


def kmeans_floor(moe, X, y):
    """The floor of the k-means split: KMeans and the experts' fits alone."""
    rs = check_random_state(moe.random_state)
    KMeans(n_clusters=moe.n_clusters, random_state=rs, n_init="auto").fit(X)
    n_abs = max(1, round(len(X) / moe.n_estimators * moe.sampling_factor))
    idx = rs.choice(len(X), size=(moe.n_estimators, n_abs))
    return [clone(moe.estimator).fit(X[i], y[i]) for i in idx]


def main():
    rng = np.random.RandomState(1)
    print(f"threads for native passes: {_openmp_effective_n_threads()}")
    table = Table(case_width=40)

    # Confidence routing, 200,000 rows, 10 experts, 3 active.
    X, y = data(20_000, 10, rng)
    Xq, _ = data(200_000, 10, rng)
    moe = MixtureOfExpertsRegressor(BayesianRidge(), n_estimators=10, n_active=3, split="random",
                                    random_state=SEED).fit(X, y)
    answers = experts_alone(moe, Xq)
    stepper = MixtureOfExpertsRegressor(Answer(), n_estimators=10, n_active=3, split="random",
                                        random_state=SEED).fit(X[:100], y[:100])
    stepper.estimators_ = [Answer(a) for a in answers]
    for method in ("mixture", "inverse_variance", "simple"):
        moe.aggregation_method = stepper.aggregation_method = method

        def step_reference():
            return reference_moe_aggregate(method, *reference_select_confident(
                [a[0] for a in answers], [a[1] for a in answers], 3), moe.epsilon)

        table.case(f"confidence step, {method}", lambda: stepper._route_confidence(Xq),
                   step_reference, REPEATS)
        with threadpool_limits(limits=1, user_api="openmp"):
            table.case(f"confidence step, {method}, 1 thread",
                       lambda: stepper._route_confidence(Xq), step_reference, REPEATS)
        table.case(f"confidence predict, {method}", lambda: moe.predict(Xq, return_std=True),
                   lambda: reference_moe_predict(moe, Xq), REPEATS,
                   floor_fn=lambda: experts_alone(moe, Xq))
    del answers, stepper

    # Distance routing, 2,000 rows.
    Xd = Xq[:2_000]
    moe.set_params(routing="distance")
    for method in ("mixture", "simple"):
        moe.aggregation_method = method
        table.case(f"distance predict, {method}", lambda: moe.predict(Xd, return_std=True),
                   lambda: reference_moe_predict(moe, Xd), 3,
                   floor_fn=lambda: distance_experts_alone(moe, Xd))

    # The k-means split, 100,000 x 10.
    Xk, yk = data(100_000, 10, rng)
    km = MixtureOfExpertsRegressor(BayesianRidge(), n_estimators=10, random_state=SEED)

    def tavlo_fit():
        km.fit(Xk, yk)
        return np.array(km.estimator_train_indices_), km.estimator_centers_

    # KMeans on one OpenMP thread: on a shared machine its thread pool makes
    # the floor (and the ratio) noisy.
    with threadpool_limits(limits=1, user_api="openmp"):
        table.case("k-means split fit", tavlo_fit, lambda: reference_kmeans_fit(km, Xk, yk), 3,
                   floor_fn=lambda: kmeans_floor(km, Xk, yk))
    return table.finish()


if __name__ == "__main__":
    sys.exit(main())
