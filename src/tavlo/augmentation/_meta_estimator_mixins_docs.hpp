// Docstrings of tavlo.augmentation._meta_estimator_mixins.
#pragma once

namespace tavlo::docs::meta_estimator_mixins {

// Class docstring, set as __doc__ in the class dict that build_class receives. Its example fits
// LinearRegression on y = 2x + 1 for x = 0 to 9. Every resampled row still lies on that line, so
// the slope of the unwrapped estimator prints as 2.0 whichever rows were drawn, and that estimator
// is the very object held as estimator_.
constexpr const char* UnwrapMetaEstimatorMixin = R"doc(Mixin that hands out the fitted inner estimator of a meta-estimator.

Every augmenting meta-estimator of ``tavlo.augmentation`` has this class
as its first base. It adds :meth:`unwrap`, which returns the estimator
that ``fit`` trained on the augmented data, for example to read its
coefficients or to use it without the augmenting wrapper. The class
attribute ``_unwrappable`` (True) marks an object as unwrappable; a
subclass or an instance that sets it to a false value refuses
:meth:`unwrap`.

See Also
--------
ResampleAugmentedRegressor : One of the meta-estimators built on this mixin.

Examples
--------
>>> import numpy as np
>>> from sklearn.linear_model import LinearRegression
>>> from tavlo.augmentation import ResampleAugmentedRegressor
>>> X = np.arange(10.0).reshape(-1, 1)
>>> y = 2.0 * X.ravel() + 1.0
>>> reg = ResampleAugmentedRegressor(LinearRegression(), random_state=0).fit(X, y)
>>> inner = reg.unwrap()
>>> inner is reg.estimator_
True
>>> print(round(float(inner.coef_[0]), 6))
2.0
)doc";

// Attached to the unwrap method before the method goes into the class dict. The Raises entries
// follow the order in which unwrap tests them: fitted state through check_is_fitted, then the
// _unwrappable flag, then the presence of estimator_.
constexpr const char* unwrap = R"doc(Return the fitted inner estimator.

The result is ``estimator_``, the clone of ``estimator`` that ``fit``
trained on the augmented data, itself and not a copy. With ``deep`` true,
when that estimator is an unwrappable augmenter in turn (its
``_unwrappable`` is True), its own ``unwrap`` is called, so that nested
augmenters yield the innermost fitted estimator.

Parameters
----------
deep : bool, default=True
    Whether to descend through nested augmenting meta-estimators.

Returns
-------
estimator : object
    The fitted inner estimator; with ``deep``, the innermost one.

Raises
------
NotFittedError
    If the meta-estimator has not been fitted.
ValueError
    If the object's ``_unwrappable`` attribute is false.
AttributeError
    If the object has no ``estimator_``, as after a first ``fit`` that
    failed before the inner fit.
)doc";

}  // namespace tavlo::docs::meta_estimator_mixins
