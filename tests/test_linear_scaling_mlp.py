"""The linear-scaling perceptrons and their layer-size rule.

Covers the size rule (its table of cases, element types, failures), the
constructors (signature, stored arguments, placeholder widths), the output
count each fit derives, what each fit hands on to scikit-learn's own fit,
results identical to scikit-learn's perceptrons given the same widths and
seed, and the estimator protocol (get_params, clone, pickling, refits).
"""

import inspect
import pickle
import warnings

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import ConvergenceWarning, DataConversionWarning
from sklearn.neural_network import MLPClassifier, MLPRegressor

import tavlo.neural_network._linear_scaling_mlp as mlp_module
from tavlo.neural_network import LinearScalingMLPClassifier, LinearScalingMLPRegressor

size_rule = mlp_module._compute_linear_scaled_hidden_sizes

CLASSES = [LinearScalingMLPRegressor, LinearScalingMLPClassifier]
BASES = {LinearScalingMLPRegressor: MLPRegressor, LinearScalingMLPClassifier: MLPClassifier}

BASE_DEFAULTS = {
    "activation": "relu", "solver": "adam", "alpha": 0.0001, "batch_size": "auto",
    "learning_rate": "constant", "learning_rate_init": 0.001, "power_t": 0.5, "max_iter": 200,
    "shuffle": True, "random_state": None, "tol": 0.0001, "verbose": False, "warm_start": False,
    "momentum": 0.9, "nesterovs_momentum": True, "early_stopping": False,
    "validation_fraction": 0.1, "beta_1": 0.9, "beta_2": 0.999, "epsilon": 1e-08,
    "n_iter_no_change": 10, "max_fun": 15000,
}


@pytest.fixture(autouse=True)
def quiet_training():
    # Short trainings do not converge; (n, 1) targets are flattened with a
    # warning by scikit-learn itself.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ConvergenceWarning)
        warnings.simplefilter("ignore", DataConversionWarning)
        yield


@pytest.fixture
def data():
    rng = np.random.RandomState(0)
    X = rng.rand(40, 3)
    return X, X @ np.array([1.0, -2.0, 0.5]) + 0.1 * rng.rand(40)


def fast(cls, **params):
    return cls(**{"max_iter": 5, "random_state": 0, **params})


# ---------------------------------------------------------------- size rule


@pytest.mark.parametrize(
    "L, W, s, k, expected",
    [
        (1, 100, 0.3, 7, (100,)),
        (0, 100, 1.0, 1, ()),
        (3, 100, 1.0, 1, (100, 50, 1)),  # 50.5 halves to even
        (3, 100, 0.5, 1, (100, 75, 50)),  # 75.25 and 50.5
        (3, 100, 0.0, 5, (100, 100, 100)),
        (3, 100, 2.0, 1, (100, 1, 1)),  # floored at 1, never 0 or below
        (3, 100, -1.0, 1, (100, 150, 199)),  # 149.5 halves to even
        (3, 10, 1.0, 20, (10, 15, 20)),  # more outputs than width: grows
        (5, 100, 1.0, 1, (100, 75, 50, 26, 1)),
        (1, 64.5, 1.0, 1, (64,)),  # a fractional width is rounded too
        (2, 100, 1.0, 0, (100, 1)),  # an output count below 1 ends at the floor
    ],
)
def test_size_rule_table(L, W, s, k, expected):
    sizes = size_rule(L, W, s, k)
    assert type(sizes) is tuple
    assert sizes == expected
    assert all(type(w) is np.int64 for w in sizes)
    assert size_rule(n_outputs=k, shrink_factor=s, hidden_layer_width=W, n_hidden_layers=L) == expected


def test_size_rule_signature():
    sig = inspect.signature(size_rule)
    assert list(sig.parameters) == ["n_hidden_layers", "hidden_layer_width", "shrink_factor", "n_outputs"]
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD and p.default is p.empty for p in sig.parameters.values())
    assert size_rule.__annotations__ == {"n_hidden_layers": int, "hidden_layer_width": int,
                                         "shrink_factor": float, "n_outputs": int}
    assert size_rule.__module__ == "tavlo.neural_network._linear_scaling_mlp"


@pytest.mark.parametrize(
    "L, W, s, error",
    [(-1, 100, 1.0, ValueError), (2.0, 100, 1.0, TypeError), (2, 100, "x", TypeError),
     (2, "wide", 1.0, TypeError)],
)
def test_size_rule_failures_come_from_numpy_and_leave_widths_alone(data, L, W, s, error):
    with pytest.raises(error):
        size_rule(L, W, s, 1)
    for cls in CLASSES:
        est = fast(cls, n_hidden_layers=L, hidden_layer_width=W, shrink_factor=s)
        with pytest.raises(error):
            est.fit(data[0], data[1] > 0)
        assert est.hidden_layer_sizes == (W,)
        assert not hasattr(est, "hidden_layer_sizes_")


# ---------------------------------------------------------------- classes and constructors


@pytest.mark.parametrize("cls", CLASSES)
def test_class_shape(cls):
    assert cls.__bases__ == (BASES[cls],)
    assert type(cls) is type(BASES[cls])
    assert cls.__module__ == "tavlo.neural_network._linear_scaling_mlp"
    assert cls.__qualname__ == cls.__name__
    own = [k for k in vars(cls) if not k.startswith(("__", "_abc", "set_"))]
    assert own == ["fit"]
    assert "__init__" in vars(cls)
    assert cls._parameter_constraints is BASES[cls]._parameter_constraints
    for name in ("__init__", "fit"):
        assert getattr(cls, name).__qualname__ == f"{cls.__name__}.{name}"
    assert list(inspect.signature(cls.fit).parameters) == ["self", "X", "y", "args", "kwargs"]


@pytest.mark.parametrize("cls", CLASSES)
def test_constructor_signature(cls):
    params = inspect.signature(cls).parameters
    own = {"n_hidden_layers": 1, "hidden_layer_width": 100, "shrink_factor": 1.0}
    loss = {"loss": "squared_error"} if cls is LinearScalingMLPRegressor else {}
    expected = {**own, **loss, **BASE_DEFAULTS}
    assert list(params) == list(expected)
    for i, (name, p) in enumerate(params.items()):
        assert p.kind is (p.POSITIONAL_OR_KEYWORD if i < 3 else p.KEYWORD_ONLY), name
        assert p.default == expected[name] and type(p.default) is type(expected[name]), name
    with pytest.raises(TypeError):
        cls(1, 100, 1.0, "relu")


@pytest.mark.parametrize("cls", CLASSES)
def test_constructor_stores_arguments_unchanged(cls):
    width, state = np.float32(7.5), np.random.RandomState(1)
    kwargs = {name: object() for name in BASE_DEFAULTS}
    kwargs["random_state"] = state
    if cls is LinearScalingMLPRegressor:
        kwargs["loss"] = "poisson"
    est = cls("layers", width, None, **kwargs)
    assert est.n_hidden_layers == "layers" and est.hidden_layer_width is width
    assert est.shrink_factor is None
    for name, value in kwargs.items():
        assert getattr(est, name) is value
    assert est.loss == ("poisson" if cls is LinearScalingMLPRegressor else "log_loss")
    assert type(est.hidden_layer_sizes) is tuple and len(est.hidden_layer_sizes) == 1
    assert est.hidden_layer_sizes[0] is width
    assert not hasattr(est, "hidden_layer_sizes_")


@pytest.mark.parametrize("cls", CLASSES)
def test_parameters_and_clone(cls):
    est = cls(3, 20, 0.5, random_state=4)
    names = list(inspect.signature(cls).parameters)
    assert list(est.get_params()) == sorted(names)
    assert len(names) == (26 if cls is LinearScalingMLPRegressor else 25)
    assert "hidden_layer_sizes" not in est.get_params()
    est.hidden_layer_sizes = (1, 2)
    copy = clone(est)
    assert copy.get_params() == est.get_params()
    assert copy.hidden_layer_sizes == (20,)


# ---------------------------------------------------------------- output counts


@pytest.mark.parametrize(
    "shape, last",
    [((40,), 1), ((40, 1), 1), ((40, 3), 3)],
)
def test_regressor_ramp_ends_at_output_count(data, shape, last):
    X, y = data
    y = np.tile(y[:, None], (1, shape[1])) if len(shape) == 2 else y
    est = fast(LinearScalingMLPRegressor, n_hidden_layers=3, hidden_layer_width=11).fit(X, y)
    assert est.hidden_layer_sizes == (11, (11 + last) / 2, last)
    assert est.hidden_layer_sizes_ is est.hidden_layer_sizes
    assert [w.shape[1] for w in est.coefs_] == [11, (11 + last) // 2, last, est.n_outputs_]


LABELS = np.array([0, 1, 2, 3, 4] * 8)


@pytest.mark.parametrize(
    "y, last",
    [
        (LABELS % 2, 1),
        (LABELS % 3, 3),
        (np.array(["ant", "bee", "cat", "dog"])[LABELS % 4], 4),
        (np.zeros(40, dtype=int), 1),
        (np.eye(4, dtype=int)[LABELS % 4], 4),  # indicator matrix: one output per column
        ((LABELS % 5)[:, None], 1),  # one column, however many labels it holds
        (list(LABELS % 3), 3),
    ],
    ids=["two labels", "three labels", "strings", "single label", "indicator", "one column",
         "list"],
)
def test_classifier_ramp_ends_at_output_count(data, y, last):
    est = fast(LinearScalingMLPClassifier, n_hidden_layers=2, hidden_layer_width=9)
    est.fit(data[0], y)
    assert len(est.predict(data[0])) == 40
    assert est.hidden_layer_sizes == (9, last)
    assert type(est.hidden_layer_sizes[1]) is np.int64


def test_classifier_zero_dimensional_target_fails_before_any_change(data):
    est = LinearScalingMLPClassifier()
    with pytest.raises(IndexError, match="tuple index out of range"):
        est.fit(data[0], 1)
    assert est.hidden_layer_sizes == (100,) and not hasattr(est, "hidden_layer_sizes_")


@pytest.mark.parametrize("bad, error", [("nan", ValueError), ("rows", ValueError),
                                        ("scalar y", TypeError)])
def test_regressor_validation_fails_before_any_change(data, bad, error):
    X, y = data
    if bad == "nan":
        X = X.copy()
        X[0, 0] = np.nan
    elif bad == "rows":
        y = y[:-1]
    else:
        y = 1.0
    est = LinearScalingMLPRegressor(n_hidden_layers=2)
    with pytest.raises(error):
        est.fit(X, y)
    assert est.hidden_layer_sizes == (100,) and not hasattr(est, "hidden_layer_sizes_")


@pytest.mark.parametrize("cls", CLASSES)
def test_fit_calls_the_module_rule_by_keyword(data, cls, monkeypatch):
    calls = []

    def rule(*args, **kwargs):
        calls.append((args, kwargs))
        return (4, 2)

    monkeypatch.setattr(mlp_module, "_compute_linear_scaled_hidden_sizes", rule)
    est = fast(cls, n_hidden_layers="L", hidden_layer_width="W", shrink_factor="s")
    est.fit(data[0], np.c_[data[1], data[1]] > 0)
    assert calls == [((), {"n_hidden_layers": "L", "hidden_layer_width": "W", "shrink_factor": "s",
                          "n_outputs": 2})]
    assert est.hidden_layer_sizes == (4, 2) and [c.shape[1] for c in est.coefs_] == [4, 2, 2]


# ---------------------------------------------------------------- what reaches scikit-learn


class BaseFitSpy:
    """Stands in for the base class's fit; records what it receives."""

    def __init__(self, monkeypatch, base):
        self.calls = []
        spy = self

        def fit(self, *args, **kwargs):
            spy.calls.append((self, args, kwargs))
            return "base result"

        monkeypatch.setattr(base, "fit", fit)


def test_regressor_hands_on_validated_pair_and_extra_arguments(data, monkeypatch):
    X, y = data
    validations = []
    original = MLPRegressor._validate_input

    def validate(self, *args, **kwargs):
        validations.append((args, kwargs))
        return original(self, *args, **kwargs)

    monkeypatch.setattr(MLPRegressor, "_validate_input", validate)
    spy = BaseFitSpy(monkeypatch, MLPRegressor)
    est = LinearScalingMLPRegressor(n_hidden_layers=2, hidden_layer_width=10)
    marker = object()
    X_list, y_col = X.tolist(), y[:, None]
    assert est.fit(X_list, y_col, marker, 5, sample_weight=marker, extra=None) == "base result"
    assert len(validations) == 1
    (v_X, v_y), v_kwargs = validations[0]
    assert v_X is X_list and v_y is y_col and v_kwargs == {"incremental": False, "reset": True}
    (self, args, kwargs), = spy.calls
    assert self is est
    np.testing.assert_array_equal(args[0], X)
    assert isinstance(args[0], np.ndarray) and args[1].shape == (40,)
    assert args[2:] == (marker, 5)
    assert list(kwargs) == ["sample_weight", "extra"] and kwargs["sample_weight"] is marker
    assert est.hidden_layer_sizes == (10, 1)
    assert est.n_features_in_ == 3  # set by the validation


def test_regressor_validation_must_return_a_pair(data, monkeypatch):
    monkeypatch.setattr(MLPRegressor, "_validate_input", lambda self, X, y, **kw: (X, y, None))
    with pytest.raises(ValueError, match="too many values to unpack"):
        LinearScalingMLPRegressor().fit(*data)


def test_classifier_hands_on_callers_objects(data, monkeypatch):
    spy = BaseFitSpy(monkeypatch, MLPClassifier)
    est = LinearScalingMLPClassifier(n_hidden_layers=2, hidden_layer_width=10)
    X, y = data[0].tolist(), ["a", "b", "c"] * 13 + ["a"]
    assert est.fit(X=X, y=y, sample_weight=None) == "base result"
    (self, args, kwargs), = spy.calls
    assert self is est and args[0] is X and args[1] is y and args == (X, y)
    assert kwargs == {"sample_weight": None}
    assert est.hidden_layer_sizes == (10, 3)


@pytest.mark.parametrize("cls", CLASSES)
def test_subclass_super_reaches_the_base_fit(data, cls):
    # The base fit is found from the class defining fit, not from the
    # instance's type, so a subclass calling super().fit does not recurse.
    class Sub(cls):
        def fit(self, X, y, **kwargs):
            self.sub_called_ = True
            return super().fit(X, y, **kwargs)

    est = Sub(n_hidden_layers=2, hidden_layer_width=6, max_iter=3, random_state=0)
    assert est.fit(data[0], data[1] > 0) is est
    assert est.sub_called_ and est.hidden_layer_sizes_ == (6, 1)


# ---------------------------------------------------------------- identical to scikit-learn


def binary_and_multiclass(y):
    return y > np.median(y), np.digitize(y, np.quantile(y, [0.3, 0.6]))


@pytest.mark.parametrize(
    "params",
    [
        {},
        {"n_hidden_layers": 3, "hidden_layer_width": 12, "shrink_factor": 0.5},
        {"n_hidden_layers": 0},
        {"n_hidden_layers": 2, "hidden_layer_width": 8, "solver": "lbfgs", "activation": "tanh"},
        {"n_hidden_layers": 2, "hidden_layer_width": 8, "solver": "sgd", "early_stopping": True},
    ],
    ids=["defaults", "three layers", "no hidden layer", "lbfgs", "sgd early stopping"],
)
def test_same_results_as_scikit_learn(data, params):
    X, y = data
    common = {"max_iter": 30, "random_state": 3}
    targets = {
        LinearScalingMLPRegressor: [y, np.c_[y, -y, 2 * y]],
        LinearScalingMLPClassifier: [*binary_and_multiclass(y),
                                     np.eye(3, dtype=int)[binary_and_multiclass(y)[1]]],
    }
    for cls, ys in targets.items():
        for target in ys:
            ours = cls(**params, **common).fit(X, target)
            base_params = {k: v for k, v in ours.get_params().items()
                           if k in BASES[cls]().get_params() and k != "hidden_layer_sizes"}
            theirs = BASES[cls](hidden_layer_sizes=ours.hidden_layer_sizes_, **base_params)
            theirs.fit(X, target)
            assert [c.shape for c in ours.coefs_] == [c.shape for c in theirs.coefs_]
            for a, b in zip(ours.coefs_ + ours.intercepts_, theirs.coefs_ + theirs.intercepts_):
                np.testing.assert_array_equal(a, b)
            np.testing.assert_array_equal(ours.predict(X), theirs.predict(X))
            assert ours.n_iter_ == theirs.n_iter_
            if cls is LinearScalingMLPClassifier:
                np.testing.assert_array_equal(ours.predict_proba(X), theirs.predict_proba(X))


@pytest.mark.skipif("sample_weight" not in inspect.signature(MLPRegressor.fit).parameters,
                    reason="this scikit-learn's perceptrons take no sample_weight")
@pytest.mark.parametrize("cls", CLASSES)
def test_sample_weight_reaches_the_base_fit(data, cls):
    X, y = data
    target = y if cls is LinearScalingMLPRegressor else y > np.median(y)
    weights = np.linspace(0.1, 3.0, len(y))
    ours = fast(cls, n_hidden_layers=2, hidden_layer_width=7).fit(X, target, sample_weight=weights)
    theirs = BASES[cls](hidden_layer_sizes=(7, 1), max_iter=5, random_state=0)
    theirs.fit(X, target, sample_weight=weights)
    np.testing.assert_array_equal(ours.predict(X), theirs.predict(X))
    unweighted = fast(cls, n_hidden_layers=2, hidden_layer_width=7).fit(X, target)
    assert not np.array_equal(ours.coefs_[0], unweighted.coefs_[0])


@pytest.mark.skipif("sample_weight" in inspect.signature(MLPRegressor.fit).parameters,
                    reason="this scikit-learn's perceptrons take sample_weight")
@pytest.mark.parametrize("cls", CLASSES)
def test_sample_weight_refused_by_an_older_base_fit(data, cls):
    # The base fit's own TypeError; the widths are already replaced then.
    est = fast(cls, n_hidden_layers=2, hidden_layer_width=7)
    with pytest.raises(TypeError, match="sample_weight"):
        est.fit(data[0], data[1] > 0, sample_weight=np.ones(40))
    assert est.hidden_layer_sizes == (7, 1) and est.hidden_layer_sizes_ is est.hidden_layer_sizes


# ---------------------------------------------------------------- lifecycle


@pytest.mark.parametrize("cls", CLASSES)
def test_refit_recomputes_widths(data, cls):
    X, y = data
    est = fast(cls, n_hidden_layers=2, hidden_layer_width=10).fit(X, y > 0)
    assert est.hidden_layer_sizes_ == (10, 1)
    est.set_params(n_hidden_layers=4, shrink_factor=0.0)
    est.fit(X, y > 0)
    assert est.hidden_layer_sizes_ == (10, 10, 10, 10) and len(est.coefs_) == 5
    est.hidden_layer_sizes = (3,)  # overwritten, not reused
    est.fit(X, y > 0)
    assert est.hidden_layer_sizes_ == (10, 10, 10, 10)
    assert clone(est).hidden_layer_sizes == (10,)


@pytest.mark.parametrize("cls", CLASSES)
def test_pickle_round_trip(data, cls):
    X, y = data
    target = y if cls is LinearScalingMLPRegressor else y > np.median(y)
    est = fast(cls, n_hidden_layers=3, hidden_layer_width=10).fit(X, target)
    copy = pickle.loads(pickle.dumps(est))
    assert type(copy) is cls
    assert copy.hidden_layer_sizes_ == est.hidden_layer_sizes_
    np.testing.assert_array_equal(copy.predict(X), est.predict(X))


def test_subpackage_exports():
    import tavlo.neural_network as nn

    assert nn.__all__ == ["LinearScalingMLPRegressor", "LinearScalingMLPClassifier"]
    assert nn.LinearScalingMLPRegressor is mlp_module.LinearScalingMLPRegressor
    assert not hasattr(mlp_module, "__all__")
