"""A plain regressor against the same regressor trained on augmented data.

Uses scikit-learn's bundled diabetes data set and 5-fold cross-validation.
"""

import time

import numpy as np
from sklearn.datasets import load_diabetes
from sklearn.ensemble import GradientBoostingRegressor
from sklearn.model_selection import KFold, cross_val_score

from tavlo.augmentation import GaussianAugmentedRegressor


def main():
    X, y = load_diabetes(return_X_y=True)
    base = GradientBoostingRegressor(random_state=0)
    # The features are centred and scaled to a standard deviation of about
    # 0.048, so X_std=0.02 jitters each copied row by roughly 40% of that.
    models = {
        "GradientBoostingRegressor": base,
        "GaussianAugmentedRegressor(factor=10, X_std=0.01)": GaussianAugmentedRegressor(
            base, factor=10.0, X_std=0.01, random_state=0
        ),
        "GaussianAugmentedRegressor(factor=10, X_std=0.02)": GaussianAugmentedRegressor(
            base, factor=10.0, X_std=0.02, random_state=0
        ),
    }
    cv = KFold(n_splits=5, shuffle=True, random_state=0)
    print(f"diabetes: {X.shape[0]} rows, {X.shape[1]} features; 5-fold cross-validated R^2\n")
    print(f"{'model':<50} {'mean R^2':>9} {'std':>7} {'time':>8}")
    for name, model in models.items():
        start = time.perf_counter()
        scores = cross_val_score(model, X, y, cv=cv, scoring="r2")
        elapsed = time.perf_counter() - start
        print(f"{name:<50} {np.mean(scores):>9.4f} {np.std(scores):>7.4f} {elapsed:>7.2f}s")


if __name__ == "__main__":
    main()
