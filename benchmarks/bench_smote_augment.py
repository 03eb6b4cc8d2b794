"""smote_augment and SMOTEAugmentedClassifier against the same steps written with plain numpy.

Runs both sides with the same seed on the same data, side by side, and checks
that they give identical arrays (the classifier: the rows, labels and weights
its inner estimator is fitted on):

- smote_augment on 20,000 x 8 float64 with factor 10 and on 100,000 x 20 with
  factor 3;
- SMOTEAugmentedClassifier on 100,000 x 8 with 100 classes and factor 2,
  wrapping an inner estimator whose fit only keeps its training set.

Three kinds of rows:
- "build": building the synthetic rows (gathering base and neighbour rows,
  interpolating features, targets and weights, stacking, applying the
  permutation).  The neighbour search and the random draws, which are the
  same calls on both sides, are taken out: both sides get the same stand-in
  neighbour table (row i's neighbours are the next rows, cyclically) and the
  same draws, made once and handed out again on every run;
- "after search": the same with the real draws (numpy's generator);
- "end to end": scikit-learn's NearestNeighbors and the real draws.
Prints best-of-N wall time, peak traced memory (tracemalloc sees numpy's
allocations, the extension's arrays included) and their ratios.
"""

import sys
from contextlib import contextmanager
from pathlib import Path

# The numpy formulation and the result comparison are the tests' own (tests/numpy_reference.py).
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

import numpy as np  # noqa: E402
import numpy_reference  # noqa: E402
from _harness import Table  # noqa: E402
from numpy_reference import reference_smote_augment, reference_smote_classifier_set  # noqa: E402
from sklearn.base import BaseEstimator, ClassifierMixin  # noqa: E402

from tavlo.augmentation import SMOTEAugmentedClassifier, smote_augment  # noqa: E402
from tavlo.augmentation import _smote_augmentation as smote_module  # noqa: E402

SEED = 0


class Kept(ClassifierMixin, BaseEstimator):
    """A cheap inner estimator: its fit keeps the training set it is given."""

    def fit(self, X, y, sample_weight=None):
        self.received_ = (X, y, sample_weight)
        return self

    def predict(self, X):
        return np.zeros(len(X))


class RingNeighbours:
    """Stands in for NearestNeighbors: a valid neighbour table at almost no cost."""

    def __init__(self, n_neighbors, **options):
        self.n_neighbors = n_neighbors

    def fit(self, X):
        return self

    def kneighbors(self, X):
        n = len(X)
        table = (np.arange(n)[:, None] + np.arange(self.n_neighbors)) % n
        return np.zeros(table.shape), table


class ReplayedDraws(np.random.RandomState):
    """Makes each draw once and hands the same array out again on every later
    run (after `rewind`), so that draws cost nothing and both sides get the
    same ones; neither side writes into a drawn array."""

    def __init__(self, seed):
        super().__init__(seed)
        self._made, self._next = [], 0

    def rewind(self):
        self._next = 0
        return self

    def _replay(self, draw, *args, **kwargs):
        if self._next == len(self._made):
            self._made.append(draw(*args, **kwargs))
        self._next += 1
        return self._made[self._next - 1]

    def randint(self, *args, **kwargs):
        return self._replay(super().randint, *args, **kwargs)

    def rand(self, *args):
        return self._replay(super().rand, *args)

    def choice(self, *args, **kwargs):
        return self._replay(super().choice, *args, **kwargs)

    def permutation(self, *args):
        return self._replay(super().permutation, *args)


@contextmanager
def stand_in_neighbours():
    saved = smote_module.NearestNeighbors, numpy_reference.NearestNeighbors
    smote_module.NearestNeighbors = numpy_reference.NearestNeighbors = RingNeighbours
    try:
        yield
    finally:
        smote_module.NearestNeighbors, numpy_reference.NearestNeighbors = saved


def function_cases(table, n, d, factor, repeats, end_to_end_repeats, build_cases):
    rng = np.random.RandomState(1)
    X = rng.normal(size=(n, d))
    y = rng.normal(size=n)
    sw = rng.uniform(0.5, 2.0, size=n)
    label = f"{n // 1000}k x {d}, x{factor:g}"
    options = {
        "": dict(),
        ", no shuffle": dict(shuffle=False),
        ", passthrough weights": dict(sample_weight=sw),
        ", consume weights": dict(sample_weight=sw, sample_weight_mode="consume"),
    }
    with stand_in_neighbours():
        for name in build_cases:
            draws = ReplayedDraws(SEED)
            kw = dict(options[name], factor=factor)
            table.case(f"{label}: build{name}",
                       lambda kw=kw, r=draws: smote_augment(X, y, random_state=r.rewind(), **kw),
                       lambda kw=kw, r=draws: reference_smote_augment(X, y, random_state=r.rewind(),
                                                                      **kw), repeats)
        kw = dict(factor=factor, random_state=SEED)
        table.case(f"{label}: after search", lambda: smote_augment(X, y, **kw),
                   lambda: reference_smote_augment(X, y, **kw), repeats)
    table.case(f"{label}: end to end", lambda: smote_augment(X, y, **kw),
               lambda: reference_smote_augment(X, y, **kw), end_to_end_repeats)


def classifier_cases(table, n, d, n_classes, factor, repeats):
    rng = np.random.RandomState(2)
    X = rng.normal(size=(n, d))
    y = rng.randint(0, n_classes, size=n)

    def tavlo_fit(random_state):
        model = SMOTEAugmentedClassifier(Kept(), factor=factor, random_state=random_state)
        return model.fit(X, y).estimator_.received_

    def numpy_fit(random_state):
        training_set = reference_smote_classifier_set(X, y, factor=factor, random_state=random_state)
        return Kept().fit(*training_set).received_

    label = f"classifier {n // 1000}k x {d}, {n_classes} cl"
    draws = ReplayedDraws(SEED)
    with stand_in_neighbours():
        table.case(f"{label}: build", lambda: tavlo_fit(draws.rewind()),
                   lambda: numpy_fit(draws.rewind()), repeats)
        table.case(f"{label}: after search", lambda: tavlo_fit(SEED), lambda: numpy_fit(SEED),
                   repeats)
    table.case(f"{label}: end to end", lambda: tavlo_fit(SEED), lambda: numpy_fit(SEED), repeats)


def main():
    print(f"smote_augment and SMOTEAugmentedClassifier (seed {SEED}); best of N runs")
    table = Table(case_width=44)
    function_cases(table, 20_000, 8, 10.0, repeats=7, end_to_end_repeats=5,
                   build_cases=["", ", no shuffle", ", passthrough weights", ", consume weights"])
    function_cases(table, 100_000, 20, 3.0, repeats=5, end_to_end_repeats=1,
                   build_cases=["", ", passthrough weights"])
    classifier_cases(table, 100_000, 8, 100, 2.0, repeats=5)
    return table.finish()


if __name__ == "__main__":
    sys.exit(main())
