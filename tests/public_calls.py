"""One typical call of every public name of the package, as source text.

Tests that treat every public function and class alike (a daemon thread
inside each at interpreter exit, a caller with its own builtins, ...) run
these snippets in the namespace that `namespace` builds.  A snippet calls the
package directly from the code that runs it, so that the package's own code
is the callee of that frame.  A name whose module is not built yet raises
NotImplementedError; each module joins by its name here, and
`test_every_public_name_has_a_call` sees that none is missing.
"""

import numpy as np

SUBPACKAGES = ["augmentation", "ensemble", "metrics", "neural_network", "preprocessing"]

_LOG_METRICS = [
    "mean_absolute_log_error", "mean_squared_log_error", "mean_absolute_percentage_log_error",
    "log_r2_score", "root_mean_squared_log_error", "mean_absolute_log10_error",
    "mean_squared_log10_error", "mean_absolute_percentage_log10_error", "log10_r2_score",
    "root_mean_squared_log10_error", "fraction_of_variance_unexplained",
    "log_fraction_of_variance_unexplained", "log10_fraction_of_variance_unexplained",
]

CALLS = {
    "gaussian_augment": "gaussian_augment(X, y, factor=2.0, X_std=0.1, y_std=0.1, random_state=0)",
    "resample_augment": "resample_augment(X, y, factor=2.0, random_state=0)",
    "histogram_augment": "histogram_augment(X, y, factor=2.0, target='xy', random_state=0)",
    "smote_augment": "smote_augment(X, y, factor=2.0, k_neighbors=3, random_state=0)",
    "GaussianAugmentedRegressor":
        "GaussianAugmentedRegressor(Ridge(), factor=2.0, X_std=0.1, random_state=0)"
        ".fit(X, y).predict(X)",
    "GaussianAugmentedClassifier":
        "GaussianAugmentedClassifier(Tree(max_depth=3, random_state=0), factor=2.0, X_std=0.1, random_state=0)"
        ".fit(X, y_class).predict(X)",
    "ResampleAugmentedRegressor":
        "ResampleAugmentedRegressor(Ridge(), factor=2.0, random_state=0).fit(X, y).predict(X)",
    "ResampleAugmentedClassifier":
        "ResampleAugmentedClassifier(Tree(max_depth=3, random_state=0), factor=2.0, random_state=0)"
        ".fit(X, y_class).predict(X)",
    "HistogramAugmentedRegressor":
        "HistogramAugmentedRegressor(Ridge(), factor=2.0, target='xy', random_state=0)"
        ".fit(X, y).predict(X)",
    "HistogramAugmentedClassifier":
        "HistogramAugmentedClassifier(Tree(max_depth=3, random_state=0), factor=2.0, target='x', random_state=0)"
        ".fit(X, y_class).predict(X)",
    "SMOTEAugmentedRegressor":
        "SMOTEAugmentedRegressor(Ridge(), factor=2.0, k_neighbors=3, random_state=0)"
        ".fit(X, y).predict(X)",
    "SMOTEAugmentedClassifier":
        "SMOTEAugmentedClassifier(Tree(max_depth=3, random_state=0), factor=2.0, k_neighbors=3, random_state=0)"
        ".fit(X, y_class).predict(X)",
    "UnwrapMetaEstimatorMixin":
        "ResampleAugmentedRegressor(Ridge(), factor=1.0, random_state=0).fit(X, y).unwrap()",
    "VotingRegressor":
        "VotingRegressor([('ridge', Ridge()), ('tree', TreeRegressor(max_depth=3, random_state=0))])"
        ".fit(X, y).predict(X)",
    "MixtureOfExpertsRegressor":
        "MixtureOfExpertsRegressor(BayesianRidge(), n_estimators=3, n_clusters=2, random_state=0)"
        ".fit(X, y).predict(X)",
    "LogarithmScaler": "LogarithmScaler().fit(X_positive).transform(X_positive)",
    "LinearScalingMLPRegressor":
        "LinearScalingMLPRegressor(hidden_layer_width=8, max_iter=3, random_state=0)"
        ".fit(X, y).predict(X)",
    "LinearScalingMLPClassifier":
        "LinearScalingMLPClassifier(hidden_layer_width=8, max_iter=3, random_state=0)"
        ".fit(X, y_class).predict(X)",
    **{name: f"{name}(y_positive, y_positive * 1.1 + 0.5)" for name in _LOG_METRICS},
}


def public_names():
    """Every name in the subpackages' __all__, in order."""
    import importlib
    names = []
    for sub in SUBPACKAGES:
        names += importlib.import_module(f"tavlo.{sub}").__all__
    return names


def namespace(n_samples=200, n_features=5):
    """The package's public names, helper estimators and data for the snippets."""
    import importlib
    from sklearn.linear_model import BayesianRidge, Ridge
    from sklearn.tree import DecisionTreeClassifier, DecisionTreeRegressor

    rng = np.random.RandomState(0)
    X = rng.rand(n_samples, n_features)
    ns = dict(X=X, y=X @ np.arange(1.0, n_features + 1) + rng.rand(n_samples),
              y_class=np.arange(n_samples) % 3, X_positive=X + 0.1,
              y_positive=rng.rand(n_samples) + 0.1, Ridge=Ridge, BayesianRidge=BayesianRidge,
              Tree=DecisionTreeClassifier, TreeRegressor=DecisionTreeRegressor)
    for sub in SUBPACKAGES:
        module = importlib.import_module(f"tavlo.{sub}")
        ns.update({name: getattr(module, name) for name in module.__all__})
    return ns
