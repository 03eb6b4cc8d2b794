// tavlo.augmentation._gaussian_augmentation (not built yet).
#include "runtime/module.hpp"
#include "tavlo/modules.hpp"
#include "tavlo/placeholder.hpp"

namespace tavlo {

void exec_gaussian_augmentation(py::module_ m) {
    rt::import_module(m, "numpy", "np");
    rt::import_from(m, "_meta_estimator_mixins", {"UnwrapMetaEstimatorMixin"}, 1);
    placeholder(m, "gaussian_augment");
    placeholder(m, "GaussianAugmentedRegressor");
    placeholder(m, "GaussianAugmentedClassifier");
}

}  // namespace tavlo
