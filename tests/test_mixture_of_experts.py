"""MixtureOfExpertsRegressor: fit (parameter tests, splits, fitted
attributes), prediction (confidence and distance routing), aggregation, and
the numeric steps held against their numpy formulation."""

import pickle

import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin, clone, is_regressor
from sklearn.ensemble import BaggingRegressor
from sklearn.exceptions import NotFittedError
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.linear_model import BayesianRidge, LinearRegression
from sklearn.utils._openmp_helpers import _openmp_effective_n_threads
from threadpoolctl import threadpool_limits

from numpy_reference import (
    assert_same_array,
    reference_moe_aggregate,
    reference_inverse_distance_columns,
    reference_moe_predict,
    reference_select_confident,
)
from tavlo.ensemble import MixtureOfExpertsRegressor as MoE

EPS = 1e-09


class Fixed(RegressorMixin, BaseEstimator):
    """An expert that answers `mean` and `std` for every row (arrays of
    `outputs` columns when given; `shape` "scalar" or "1" for one-row answers
    as scalars or (1,) arrays)."""

    def __init__(self, mean=0.0, std=1.0, outputs=None, shape=None):
        self.mean = mean
        self.std = std
        self.outputs = outputs
        self.shape = shape

    def fit(self, X, y):
        self.fitted_ = True
        return self

    def predict(self, X, return_std=False, **kwargs):
        self.seen_kwargs_ = kwargs
        n = len(X)
        if self.shape == "scalar":
            return self.mean, self.std
        cols = () if self.outputs is None else (self.outputs,)
        mean = np.full((n,) + cols, self.mean, dtype=float)
        std = np.full((n,) + cols, self.std, dtype=float)
        return (mean, std) if return_std else mean


class NoStd(RegressorMixin, BaseEstimator):
    def fit(self, X, y):
        self.fitted_ = True
        return self

    def predict(self, X):
        return np.zeros(len(X))


class FailingFit(RegressorMixin, BaseEstimator):
    def fit(self, X, y):
        raise ValueError("bad expert")


@pytest.fixture(scope="module")
def data():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(60, 3))
    y = X @ [1.0, 2.0, 3.0] + 0.1 * rng.normal(size=60)
    return X, y


def with_experts(experts, centers=None, **params):
    """A mixture fitted on tiny data whose experts are then replaced (n_active
    is set after the fit, so it may exceed the experts)."""
    n_active = params.pop("n_active", 2)
    moe = MoE(Fixed(), n_estimators=len(experts), n_active=1, split="random", random_state=0,
              **params)
    moe.fit(np.arange(8.0).reshape(4, 2), np.arange(4.0))
    moe.set_params(n_active=n_active)
    moe.estimators_ = list(experts)
    if centers is not None:
        moe.estimator_centers_ = np.asarray(centers, dtype=float)
    return moe


# ------------------------------------------------------------------ frame

def test_constructor_stores_and_reports_a_regressor():
    moe = MoE()
    assert moe.get_params() == dict(
        estimator=None, n_estimators=10, split="kmeans", sampling_factor=2.0, n_clusters=5,
        random_state=None, routing="confidence", n_active=2, aggregation_method="mixture",
        copy_X_y_train=True, epsilon=1e-09, n_jobs=None, distance_cols=None)
    assert is_regressor(moe)
    assert [b.__name__ for b in MoE.__bases__] == ["BaseEstimator", "RegressorMixin"]
    # scikit-learn's ensembles take it as a regressor.
    BaggingRegressor(MoE(BayesianRidge(), n_estimators=2, split="random"), n_estimators=2,
                     random_state=0).fit(np.arange(40.0).reshape(20, 2), np.arange(20.0))


@pytest.mark.parametrize("params, n_rows, message", [
    (dict(estimator=None, n_estimators=0), 20, "estimator must be provided"),
    (dict(n_estimators=0), 20, "n_estimators must be positive, got 0"),
    (dict(n_active=0, split="bad"), 20, "n_active must be positive, got 0"),
    (dict(n_active=3, n_estimators=2), 20, "n_active cannot exceed n_estimators, got 3 > 2"),
    (dict(split="Random"), 20, "split must be 'random' or 'kmeans', got Random"),
    (dict(routing="near"), 20, "routing must be 'confidence' or 'distance', got near"),
    (dict(aggregation_method="mean"), 20,
     "aggregation_method must be 'mixture', 'inverse_variance', or 'simple', got mean"),
    (dict(sampling_factor=-1), 20, "sampling_factor must be positive, got -1.000000"),
    (dict(n_clusters=0, split="random"), 20, "n_clusters must be positive, got 0"),
    (dict(epsilon=0), 20, "epsilon must be positive, got 0.000000"),
    (dict(n_clusters=100), 50, "n_clusters (100) cannot exceed number of samples (50)"),
    (dict(distance_cols=[True, False]), 20,
     "distance_cols mask length must equal n_features (3), got 2"),
    (dict(distance_cols=[False, False, False]), 20,
     "distance_cols must select at least one column"),
])
def test_parameter_tests_in_table_order(params, n_rows, message):
    params = {"estimator": Fixed(), **params}
    X = np.arange(n_rows * 3.0).reshape(n_rows, 3)
    with pytest.raises(ValueError) as info:
        MoE(**params).fit(X, np.arange(float(n_rows)))
    assert str(info.value) == message


def test_parameter_edges_accepted_and_odd_types():
    X, y = np.arange(150.0).reshape(50, 3), np.arange(50.0)
    MoE(Fixed(), n_clusters=100, split="random").fit(X, y)
    MoE(Fixed(), n_clusters=50).fit(X, y)
    MoE(Fixed(), n_active=10, epsilon=1e-300).fit(X, y)
    with pytest.raises(TypeError):
        MoE(Fixed(), n_estimators=None).fit(X, y)
    with pytest.raises(IndexError):
        MoE(Fixed(), distance_cols=True).fit(X, y)
    # NaN in X: scikit-learn's input error comes first, in fit and predict.
    Xn = X.copy()
    Xn[3, 1] = np.nan
    with pytest.raises(ValueError, match="NaN"):
        MoE().fit(Xn, y)
    with pytest.raises(ValueError, match="NaN"):
        MoE(Fixed(), split="random").fit(X, y).predict(Xn)


@pytest.mark.parametrize("rows, experts, factor, expected", [
    (100, 10, 2.0, 20), (25, 10, 1.0, 2), (35, 10, 1.0, 4), (3, 10, 2.0, 1), (1, 10, 2.0, 1),
    (10, 1, 2.0, 20),
])
def test_expert_sample_size(rows, experts, factor, expected):
    moe = MoE(Fixed(), n_estimators=experts, sampling_factor=factor, split="random",
              n_active=1, random_state=0)
    moe.fit(np.arange(rows * 2.0).reshape(rows, 2), np.arange(float(rows)))
    assert moe.n_samples_ == expected and type(moe.n_samples_) is int
    assert all(len(idx) == expected for idx in moe.estimator_train_indices_)


def test_fitted_attributes_and_copies(data):
    X, y = data
    y2 = np.c_[y]
    mask = np.array([True, False, True])
    moe = MoE(LinearRegression(), n_estimators=4, n_clusters=3, distance_cols=mask, random_state=1)
    assert moe.fit(X, y2) is moe
    assert moe.X_train_ is not X and np.array_equal(moe.X_train_, X)
    assert moe.y_train_.shape == (60, 1)
    assert moe.distance_cols_ is mask
    assert len(moe.estimators_) == 4 and all(e is not moe.estimator for e in moe.estimators_)
    assert moe.estimator_centers_.shape == (4, 3)
    for center, idx in zip(moe.estimator_centers_, moe.estimator_train_indices_):
        assert_same_array(center, np.mean(moe.X_train_[idx], axis=0))
    assert moe.cluster_centers_masked_ is moe.kmeans_.cluster_centers_
    assert moe.cluster_centers_masked_.shape == (3, 2)
    assert moe.target_clusters_.shape == (4,)
    # Integers are a mask, entry by entry, not column numbers.
    moe.set_params(distance_cols=[0, 1, 2]).fit(X, y)
    assert moe.distance_cols_.tolist() == [False, True, True]
    moe.set_params(distance_cols=None).fit(X, y)
    assert moe.distance_cols_.dtype == bool and moe.distance_cols_.all()
    # A refit without copies keeps the old copies; a random refit keeps kmeans_.
    old = moe.estimator_train_indices_
    kmeans = moe.kmeans_
    moe.set_params(copy_X_y_train=False, split="random").fit(X[:30], y[:30])
    assert moe.estimator_train_indices_ is old and moe.X_train_.shape == (60, 3)
    assert moe.kmeans_ is kmeans


@pytest.mark.parametrize("split", ["random", "kmeans"])
def test_seed_reproduces_draws_and_shared_generator_advances(data, split):
    X, y = data
    a = MoE(BayesianRidge(), n_estimators=3, split=split, n_clusters=3, random_state=5).fit(X, y)
    b = MoE(BayesianRidge(), n_estimators=3, split=split, n_clusters=3, random_state=5).fit(X, y)
    for ia, ib in zip(a.estimator_train_indices_, b.estimator_train_indices_):
        assert_same_array(ia, ib)
    assert_same_array(a.estimator_centers_, b.estimator_centers_)
    rs = np.random.RandomState(5)
    c = MoE(BayesianRidge(), n_estimators=3, split=split, n_clusters=3, random_state=rs).fit(X, y)
    first = [i.copy() for i in c.estimator_train_indices_]
    assert c.random_state_ is rs
    c.fit(X, y)
    assert any(not np.array_equal(p, q) for p, q in zip(first, c.estimator_train_indices_))


@pytest.mark.parametrize("n_rows, n_clusters", [(60, 1), (60, 2), (3000, 1), (3000, 4)])
def test_kmeans_draws_follow_the_numpy_formulation(n_rows, n_clusters):
    rng = np.random.RandomState(n_rows)
    X, y = rng.normal(size=(n_rows, 3)), rng.normal(size=n_rows)
    moe = MoE(LinearRegression(), n_estimators=3, n_clusters=n_clusters, random_state=3).fit(X, y)
    rs = np.random.RandomState(3)
    from scipy.spatial.distance import cdist
    from sklearn.cluster import KMeans
    km = KMeans(n_clusters=n_clusters, random_state=rs, n_init="auto").fit(X)
    targets = rs.choice(n_clusters, 3)
    weights = reference_inverse_distance_columns(cdist(X, km.cluster_centers_), EPS)
    for t, idx in zip(targets, moe.estimator_train_indices_):
        want = rs.choice(len(X), size=moe.n_samples_, replace=True, p=weights[:, t])
        assert_same_array(idx, want)


# ------------------------------------------------------------- failures

@pytest.mark.parametrize("split", ["random", "kmeans"])
def test_failing_expert_is_wrapped_and_predict_refuses(data, split):
    X, y = data
    moe = MoE(FailingFit(), n_estimators=2, split=split, n_clusters=2, random_state=0)
    with pytest.raises(RuntimeError) as info:
        moe.fit(X, y)
    assert str(info.value) == "Expert failed to fit: bad expert"
    assert isinstance(info.value.__context__, ValueError) and info.value.__cause__ is None
    assert moe.estimators_ == [] and not moe.estimator_centers_.any()
    assert moe.estimator_train_indices_ == []
    # No experts, no answer.
    with pytest.raises(NotFittedError):
        moe.predict(X)


def test_kmeans_failure_is_wrapped(data):
    X, y = data
    moe = MoE(Fixed(), n_clusters=2.5, random_state=0)
    with pytest.raises(RuntimeError, match="^K-means clustering failed: ") as info:
        moe.fit(X, y)
    assert info.value.__context__ is not None and info.value.__cause__ is None
    assert not hasattr(moe, "target_clusters_")


def test_predict_before_fit_and_bad_options_after_fit(data):
    X, y = data
    with pytest.raises(NotFittedError):
        MoE(Fixed()).predict(X)
    moe = MoE(Fixed(), n_estimators=3, split="random", random_state=0).fit(X, y)
    moe.routing = "nearest"
    with pytest.raises(ValueError, match="^Unknown routing strategy: nearest$"):
        moe.predict(X)
    for routing in ("confidence", "distance"):
        moe.set_params(routing=routing, aggregation_method="median")
        with pytest.raises(ValueError, match="^Unknown aggregation method: median$"):
            moe.predict(X)
        # n_active below 1 after fit: fit's own error, not silent zeros.
        moe.set_params(aggregation_method="mixture", n_active=0)
        with pytest.raises(ValueError, match="^n_active must be positive, got 0$"):
            moe.predict(X)
        moe.set_params(n_active=2)


@pytest.mark.parametrize("routing", ["confidence", "distance"])
def test_expert_without_return_std_is_a_clear_error(data, routing):
    X, y = data
    moe = MoE(NoStd(), n_estimators=2, split="random", routing=routing, random_state=0).fit(X, y)
    with pytest.raises(TypeError, match="return_std"):
        moe.predict(X)


# ------------------------------------------------------------ aggregation

@pytest.mark.parametrize("method, weights, mean, std", [
    ("simple", None, 2.0, 1.0),
    ("inverse_variance", None, 2.0, np.sqrt(0.5000000005)),
    ("mixture", None, 2.0, np.sqrt(2.0)),
    ("mixture", [3, 1], 1.5, np.sqrt(1.75)),
    ("mixture", [0.75, 0.25], 1.5, np.sqrt(1.75)),
    ("simple", [3, 1], 2.0, 1.0),
])
def test_aggregation_worked_examples(method, weights, mean, std):
    moe = MoE(aggregation_method=method)
    got_mean, got_std = moe._aggregate_predictions([[1.0], [3.0]], [[1.0], [1.0]], weights)
    assert got_mean.shape == (1,)
    np.testing.assert_allclose([got_mean[0], got_std[0]], [mean, std], rtol=1e-12)


@pytest.mark.parametrize("method, std", [
    ("simple", 0.0), ("inverse_variance", np.sqrt(EPS / 2)), ("mixture", np.sqrt(EPS))])
def test_agreeing_experts_with_zero_spread(method, std):
    _, got = MoE(aggregation_method=method)._aggregate_predictions(
        np.full((2, 3), 4.0), np.zeros((2, 3)))
    np.testing.assert_allclose(got, std, rtol=1e-12)


@pytest.mark.parametrize("routing", ["confidence", "distance"])
def test_epsilon_and_method_read_at_each_prediction(routing):
    moe = with_experts([Fixed(1.0, 0.0), Fixed(1.0, 0.0)], centers=[[0.0, 0.0], [1.0, 1.0]],
                       routing=routing)
    _, std = moe.predict(np.zeros((2, 2)), return_std=True)
    np.testing.assert_allclose(std, np.sqrt(EPS))
    moe.epsilon = 1e-4
    _, std = moe.predict(np.zeros((2, 2)), return_std=True)
    np.testing.assert_allclose(std, 1e-2)
    moe.aggregation_method = "simple"
    assert moe.predict(np.zeros((2, 2)), return_std=True)[1].tolist() == [0.0, 0.0]


def test_mixture_spread_of_large_targets():
    # Second moment minus squared mean would lose all of it to cancellation.
    mean, std = MoE()._mixture_aggregation(np.array([[1e9 + 0.1], [1e9 + 0.2]]),
                                           np.array([[0.01], [0.01]]))
    np.testing.assert_allclose(std, np.sqrt(0.01 ** 2 + 0.05 ** 2), rtol=1e-6)
    assert mean[0] == pytest.approx(1e9 + 0.15)


def _stacks(rng, shape, ties=False):
    means = rng.normal(size=shape) * 10.0 ** rng.uniform(-3, 6, size=shape)
    stds = np.abs(rng.normal(size=shape)) * 10.0 ** rng.uniform(-6, 3, size=shape)
    if ties:
        # Equal, signed-zero, infinite and NaN spreads: numpy's sort decides.
        stds = np.round(stds, 0)
        flat = stds.reshape(-1)
        picks = rng.choice(flat.size, size=flat.size // 20, replace=False)
        flat[picks] = rng.choice([np.nan, np.inf, -0.0], size=picks.size)
    return means, stds


@pytest.mark.parametrize("shape", [(1, 5), (3, 1), (7, 40), (12, 1), (9, 33, 2), (4, 1, 3),
                                   (20, 1, 1), (2, 6, 1)])
@pytest.mark.parametrize("method", ["simple", "inverse_variance", "mixture"])
def test_aggregation_matches_numpy_bit_for_bit(shape, method):
    rng = np.random.RandomState(sum(shape))
    means, stds = _stacks(rng, shape)
    moe = MoE(aggregation_method=method, epsilon=1e-7)
    weights = rng.uniform(0.1, 3.0, size=shape[0]) if method == "mixture" else None
    for w in [None] if weights is None else [None, weights]:
        got = moe._aggregate_predictions(means, stds, w)
        want = reference_moe_aggregate(method, means, stds, 1e-7, w)
        for g, e in zip(got, want):
            assert_same_array(g, e)
    # float32 stacks keep numpy's float32 arithmetic.
    got = moe._aggregate_predictions(means.astype(np.float32), stds.astype(np.float32))
    want = reference_moe_aggregate(method, means.astype(np.float32), stds.astype(np.float32), 1e-7)
    for g, e in zip(got, want):
        assert_same_array(g, e)


def test_aggregation_passes_numpy_errors_through():
    with pytest.raises(ValueError):
        MoE()._aggregate_predictions(np.zeros((2, 3)), np.zeros((3, 2)))
    with pytest.raises(TypeError):
        MoE()._simple_aggregation([1.0, 2.0], [1.0, 2.0])


# ------------------------------------------------------ confidence routing

@pytest.mark.parametrize("method, mean, std", [
    ("mixture", 25.0, np.sqrt(25.05)),
    ("simple", 25.0, np.sqrt(0.05)),
    ("inverse_variance", 21.00000008, 0.0948683341),
])
def test_confidence_worked_example(method, mean, std):
    moe = with_experts([Fixed(10.0, 0.5), Fixed(20.0, 0.1), Fixed(30.0, 0.3)],
                       aggregation_method=method, n_active=2)
    got_mean, got_std = moe.predict(np.zeros((1, 2)), return_std=1)
    np.testing.assert_allclose([got_mean[0], got_std[0]], [mean, std], rtol=1e-9)


def test_confidence_chooses_per_row_and_forwards_keywords():
    class PerRow(Fixed):
        def predict(self, X, return_std=False, **kwargs):
            self.seen_kwargs_ = kwargs
            std = np.where(X[:, 0] > 0, self.std, 1.0 - self.std)
            return np.full(len(X), self.mean), std

    a, b = PerRow(1.0, 0.1), PerRow(2.0, 0.9)
    moe = with_experts([a, b], n_active=1, aggregation_method="simple")
    mean, std = moe.predict(np.array([[1.0, 0.0], [-1.0, 0.0]]), return_std=True, flag=7)
    assert mean.tolist() == [1.0, 2.0]
    np.testing.assert_allclose(std, [0.1, 0.1])
    assert a.seen_kwargs_ == {"flag": 7} and b.seen_kwargs_ == {"flag": 7}
    # n_active raised above the number of experts after fit: all of them.
    moe.set_params(n_active=5, aggregation_method="mixture")
    assert moe.predict(np.zeros((3, 2))).tolist() == [1.5] * 3


def test_confidence_several_outputs_ranked_by_mean_std():
    class TwoOutputs(Fixed):
        def predict(self, X, return_std=False):
            return np.tile(self.mean, (len(X), 1)), np.tile(self.std, (len(X), 1))

    experts = [TwoOutputs([1.0, 2.0], [0.1, 0.9]), TwoOutputs([3.0, 4.0], [0.4, 0.4]),
               TwoOutputs([5.0, 6.0], [0.2, 0.3])]
    moe = with_experts(experts, n_active=1, aggregation_method="simple")
    mean, std = moe.predict(np.zeros((4, 2)), return_std=True)
    assert mean.shape == std.shape == (4, 2)
    assert mean[0].tolist() == [5.0, 6.0]


@pytest.mark.parametrize("n_experts", [7, 30])
@pytest.mark.parametrize("outputs", [None, 3])
@pytest.mark.parametrize("ties", [False, True])
def test_confidence_selection_matches_numpy(n_experts, outputs, ties):
    rng = np.random.RandomState(4)
    shape = (n_experts, 500) + ((outputs,) if outputs else ())
    means, stds = _stacks(rng, shape, ties=ties)
    experts = [_Answer(m, s) for m, s in zip(means, stds)]
    for n_active in (1, 3, n_experts, n_experts + 2):
        for method in ("mixture", "simple", "inverse_variance"):
            moe = with_experts(experts, n_active=n_active, aggregation_method=method)
            got = moe._route_confidence(np.zeros((500, 2)))
            active = reference_select_confident(list(means), list(stds), n_active)
            want = reference_moe_aggregate(method, *active, EPS)
            for g, e in zip(got, want):
                assert_same_array(g, e)


class _Answer(Fixed):
    """An expert answering given arrays."""

    def __init__(self, means=None, stds=None):
        self.means = means
        self.stds = stds

    def predict(self, X, return_std=False):
        return self.means, self.stds


@pytest.mark.parametrize("shape", [(3, 1), (12, 1), (5, 8), (4, 8, 2)])
@pytest.mark.parametrize("method", ["simple", "inverse_variance", "mixture"])
def test_negative_zero_answers_combine_as_numpy(shape, method):
    # numpy adds every sum to 0.0: experts all answering -0.0 give 0.0.
    means = np.full(shape, -0.0)
    stds = np.broadcast_to((0.5 + np.arange(shape[0])).reshape((-1,) + (1,) * (len(shape) - 1)),
                           shape).copy()
    moe = MoE(aggregation_method=method, epsilon=1e-7)
    for g, e in zip(moe._aggregate_predictions(means, stds),
                    reference_moe_aggregate(method, means, stds, 1e-7)):
        assert_same_array(g, e)
    if shape[1] > 1:
        experts = [_Answer(m, s) for m, s in zip(means, stds)]
        moe = with_experts(experts, n_active=2, aggregation_method=method)
        want = reference_moe_aggregate(method, *reference_select_confident(list(means), list(stds), 2), EPS)
        for g, e in zip(moe._route_confidence(np.zeros((shape[1], 2))), want):
            assert_same_array(g, e)


@pytest.mark.parametrize("outputs", [None, 2])
def test_confidence_independent_of_the_thread_count(outputs):
    # Large enough to be split over threads; ties send some rows to numpy's sort.
    rng = np.random.RandomState(5)
    shape = (10, 40_000) + ((outputs,) if outputs else ())
    means, stds = _stacks(rng, shape)
    stds[:, ::50] = np.round(stds[:, ::50], 0)
    experts = [_Answer(m, s) for m, s in zip(means, stds)]
    for method in ("mixture", "simple", "inverse_variance"):
        moe = with_experts(experts, n_active=3, aggregation_method=method)
        with threadpool_limits(limits=1):
            assert _openmp_effective_n_threads() == 1
            one = moe._route_confidence(np.zeros((1, 2)))
        many = moe._route_confidence(np.zeros((1, 2)))
        want = reference_moe_aggregate(method, *reference_select_confident(list(means), list(stds), 3), EPS)
        for o, m, e in zip(one, many, want):
            assert_same_array(o, e)
            assert_same_array(m, e)


class _Recorded(MoE):
    """Replaces one aggregation method by one that records its input."""

    def _mixture_aggregation(self, means, stds, weights=None):
        self.seen_ = ("mixture", means.shape, weights)
        return np.zeros(means.shape[1:]), np.ones(means.shape[1:])

    def _aggregate_predictions(self, means, stds, weights=None):
        if self.aggregation_method != "custom":
            return super()._aggregate_predictions(means, stds, weights)
        self.seen_ = ("custom", means.shape, weights)
        return means[0], stds[0]


@pytest.mark.parametrize("method", ["mixture", "custom", "simple"])
def test_confidence_calls_aggregations_a_subclass_replaces(method):
    experts = [Fixed(1.0, 0.5), Fixed(3.0, 0.25), Fixed(5.0, 1.0)]
    moe = _Recorded(Fixed(), n_estimators=3, n_active=2, split="random", random_state=0)
    moe.fit(np.arange(8.0).reshape(4, 2), np.arange(4.0))
    moe.estimators_ = experts
    moe.aggregation_method = method
    mean, std = moe.predict(np.zeros((5, 2)), return_std=True)
    if method == "simple":
        assert not hasattr(moe, "seen_") and mean.tolist() == [2.0] * 5
    else:
        assert moe.seen_ == (method, (2, 5), None)
        assert mean.tolist() == ([0.0] * 5 if method == "mixture" else [3.0] * 5)
    # A replacement on the instance itself is called as well.
    plain = with_experts(experts, aggregation_method="simple")
    plain._simple_aggregation = lambda means, stds: (means.sum(axis=0), stds.sum(axis=0))
    assert plain.predict(np.zeros((5, 2))).tolist() == [4.0] * 5


# -------------------------------------------------------- distance routing

def test_distance_weights_by_inverse_distance():
    experts = [Fixed(0.0, 1.0), Fixed(4.0, 1.0)]
    moe = with_experts(experts, centers=[[1.0, 0.0], [-3.0, 0.0]], routing="distance")
    mean, std = moe.predict(np.zeros((1, 2)), return_std=True)
    assert mean.shape == (1,)
    w = np.array([0.75, 0.25])
    np.testing.assert_allclose(mean, [1.0], rtol=1e-8)
    np.testing.assert_allclose(std, np.sqrt(1.0 + w @ (np.array([0.0, 4.0]) - 1.0) ** 2), rtol=1e-8)
    # One active expert under "mixture": the nearest one, unweighted.
    moe.n_active = 1
    assert moe.predict(np.zeros((2, 2))).tolist() == [0.0, 0.0]
    # "simple" chooses by distance but does not weight.
    moe.set_params(n_active=2, aggregation_method="simple")
    assert moe.predict(np.zeros((1, 2))).tolist() == [2.0]


@pytest.mark.parametrize("shape, out_shape", [("scalar", (3,)), (None, (3,))])
def test_distance_scalar_and_one_element_answers(shape, out_shape):
    experts = [Fixed(1.0, 0.5, shape=shape), Fixed(3.0, 0.5, shape=shape)]
    moe = with_experts(experts, centers=[[0.0, 0.0], [5.0, 5.0]], routing="distance")
    mean, std = moe.predict(np.zeros((3, 2)), return_std=True)
    assert mean.shape == std.shape == out_shape


_KINDS = {
    "float": float,
    "float64": np.float64,
    "0-d": np.array,
    "(1,)": lambda v: np.array([v]),
    "(1, 1)": lambda v: np.array([[v]]),
    "list": lambda v: [v],
}


class _Shaped(Fixed):
    """An expert answering one row with values of the kind `shape` names."""

    def predict(self, X, return_std=False):
        make = _KINDS[self.shape]
        return make(self.mean), make(self.std)


@pytest.mark.parametrize("routing", ["confidence", "distance"])
@pytest.mark.parametrize("kinds", [("float", "(1,)"), ("(1,)", "float"), ("float64", "(1,)"),
                                   ("float", "float64"), ("0-d", "(1,)"), ("0-d", "float"),
                                   ("(1,)", "(1, 1)"), ("(1, 1)", "(1,)"), ("list", "(1,)")])
def test_mixed_answer_kinds_behave_as_numpy(routing, kinds):
    # Experts answering one row in different kinds: the result numpy's
    # stacking gives, or the error it raises (a ragged list).
    experts = [_Shaped(1.0, 0.5, shape=kinds[0]), _Shaped(3.0, 0.25, shape=kinds[1])]
    moe = with_experts(experts, centers=[[0.0, 0.0], [5.0, 5.0]], routing=routing)
    X = np.zeros((1, 2))
    try:
        want = reference_moe_predict(moe, X)
    except Exception as error:
        with pytest.raises(type(error)):
            moe.predict(X, return_std=True)
    else:
        for g, e in zip(moe.predict(X, return_std=True), want):
            assert type(g) is type(e)  # numpy scalars where every answer is a float
            assert_same_array(np.asarray(g), np.asarray(e))


@pytest.mark.parametrize("outputs", [1, 2])
def test_distance_several_outputs(outputs):
    experts = [Fixed(1.0, 0.5, outputs=outputs), Fixed(3.0, 0.5, outputs=outputs)]
    moe = with_experts(experts, centers=[[0.0, 0.0], [2.0, 0.0]], routing="distance")
    mean = moe.predict(np.zeros((4, 2)))
    # (1, 1) answers are several outputs too: (n, 1), not (n,).
    assert mean.shape == (4, outputs)


def test_distance_columns_and_mask_fallback(data):
    X, y = data
    moe = MoE(BayesianRidge(), n_estimators=4, routing="distance", distance_cols=[0, 1, 0],
              random_state=0).fit(X, y)
    want = reference_moe_predict(moe, X[:15])
    for g, e in zip(moe.predict(X[:15], return_std=True), want):
        assert_same_array(g, e)
    # Without distance_cols_, a wrong-length distance_cols means every column.
    del moe.distance_cols_
    moe.distance_cols = [True]
    moe.distance_cols_ = np.ones(3, dtype=bool)
    full = moe.predict(X[:15])
    del moe.distance_cols_
    assert_same_array(moe.predict(X[:15]), full)


def test_distance_unknown_expert_after_failed_fit(data):
    X, y = data
    moe = MoE(FailingFit(), n_estimators=2, split="random", routing="distance")
    with pytest.raises(RuntimeError):
        moe.fit(X, y)
    with pytest.raises(IndexError):
        moe._route_distance(X)


# ------------------------------------------- whole road, joblib, pickling

@pytest.mark.parametrize("split", ["random", "kmeans"])
@pytest.mark.parametrize("routing", ["confidence", "distance"])
@pytest.mark.parametrize("method", ["mixture", "inverse_variance", "simple"])
def test_predict_matches_numpy_formulation(data, split, routing, method):
    X, y = data
    moe = MoE(BayesianRidge(), n_estimators=5, n_active=3, n_clusters=3, split=split,
              routing=routing, aggregation_method=method, random_state=2).fit(X, y)
    got = moe.predict(X[:25], return_std=True)
    for g, e in zip(got, reference_moe_predict(moe, X[:25])):
        assert_same_array(g, e)
    assert_same_array(moe.predict(X[:25]), got[0])


def test_process_workers_give_the_same_experts_and_answers(data):
    X, y = data
    y2 = np.c_[y, -y]
    gp = GaussianProcessRegressor(optimizer=None)
    for split in ("random", "kmeans"):
        seq = MoE(gp, n_estimators=3, n_clusters=2, split=split, random_state=7).fit(X, y2)
        par = MoE(gp, n_estimators=3, n_clusters=2, split=split, random_state=7, n_jobs=2)
        par.fit(X, y2)
        for a, b in zip(seq.estimator_train_indices_, par.estimator_train_indices_):
            assert_same_array(a, b)
        for routing in ("confidence", "distance"):
            seq.routing = par.routing = routing
            want = seq.predict(X[:6], return_std=True)
            got = par.predict(X[:6], return_std=True)
            assert got[0].shape == (6, 2)
            for g, e in zip(got, want):
                np.testing.assert_array_equal(g, e)


def test_fitted_mixture_pickles(data):
    X, y = data
    moe = MoE(BayesianRidge(), n_estimators=3, n_clusters=2, random_state=0).fit(X, y)
    again = pickle.loads(pickle.dumps(moe))
    assert_same_array(again.predict(X), moe.predict(X))
    assert clone(moe).get_params()["n_estimators"] == 3


@pytest.mark.parametrize("n_estimators, n_active", [(1, 1), (3, 3)])
def test_one_expert_and_all_experts_active(data, n_estimators, n_active):
    X, y = data
    moe = MoE(BayesianRidge(), n_estimators=n_estimators, n_active=n_active, n_clusters=2,
              random_state=0).fit(X, y)
    mean, std = moe.predict(X[:1], return_std=True)
    assert mean.shape == std.shape == (1,)
    assert moe.estimator_centers_.shape == (n_estimators, 3)


def test_tasks_pickle_through_their_factory():
    # joblib's process workers get the tasks by pickle (cloudpickle); a task
    # carries its bound state and comes back as the same closure.
    cloudpickle = pytest.importorskip("cloudpickle")
    from tavlo._runtime import _rebuild

    X = np.arange(6.0).reshape(3, 2)
    qualname = "MixtureOfExpertsRegressor._route_confidence.<locals>._predict_expert"
    task = _rebuild("tavlo.ensemble._mixture_of_experts", qualname, (X, {"flag": 1}))
    assert task.__qualname__ == qualname and task.__name__ == "_predict_expert"
    assert task.__module__ == "tavlo.ensemble._mixture_of_experts"
    expert = Fixed(2.0, 0.5)
    for dumps in (pickle.dumps, cloudpickle.dumps):
        again = pickle.loads(dumps(task))
        assert again is not task and again.__qualname__ == qualname
        mean, std = again(expert)
        assert mean.tolist() == [2.0] * 3 and expert.seen_kwargs_ == {"flag": 1}
    with pytest.raises(LookupError):
        _rebuild("tavlo.ensemble._mixture_of_experts", "no.such.task", ())
