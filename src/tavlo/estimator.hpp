// Building scikit-learn estimator classes from native methods.
#pragma once

#include <string>

#include "runtime/classes.hpp"

namespace tavlo {

// The scikit-learn mixin whose tags a class must report although it stands
// behind BaseEstimator in the bases (BaseEstimator.__sklearn_tags__ does not
// call on along the MRO, so the mixin's own tags would be lost).
enum class MixinTags { None, Regressor, Classifier, Transformer };

// Builds an estimator class as a class statement would.  With `tags` set,
// also adds a __sklearn_tags__ that reports the tags as if that mixin stood
// ahead of BaseEstimator.
py::object build_estimator(py::module_ m, const std::string& name, py::tuple bases,
                           rt::Members members, MixinTags tags = MixinTags::None);

}  // namespace tavlo
