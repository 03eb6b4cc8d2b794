// tavlo.augmentation._resample_augmentation (not built yet).
#include "runtime/module.hpp"
#include "tavlo/modules.hpp"
#include "tavlo/placeholder.hpp"

namespace tavlo {

void exec_resample_augmentation(py::module_ m) {
    rt::import_module(m, "numpy", "np");
    rt::import_from(m, "_meta_estimator_mixins", {"UnwrapMetaEstimatorMixin"}, 1);
    placeholder(m, "resample_augment");
    placeholder(m, "ResampleAugmentedRegressor");
    placeholder(m, "ResampleAugmentedClassifier");
}

}  // namespace tavlo
