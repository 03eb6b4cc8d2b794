// tavlo.augmentation._smote_augmentation (not built yet).
#include "runtime/module.hpp"
#include "tavlo/modules.hpp"
#include "tavlo/placeholder.hpp"

namespace tavlo {

void exec_smote_augmentation(py::module_ m) {
    rt::import_module(m, "warnings");
    rt::import_module(m, "numpy", "np");
    rt::import_from(m, "sklearn.base", {"BaseEstimator", "ClassifierMixin", "RegressorMixin", "clone"});
    rt::import_from(m, "_meta_estimator_mixins", {"UnwrapMetaEstimatorMixin"}, 1);
    placeholder(m, "smote_augment");
    placeholder(m, "SMOTEAugmentedRegressor");
    placeholder(m, "SMOTEAugmentedClassifier");
}

}  // namespace tavlo
