// tavlo.augmentation: re-exports the augmenters from their private modules.
#include "runtime/module.hpp"
#include "tavlo/modules.hpp"

namespace tavlo {

void exec_augmentation(py::module_ m) {
    // The first list maps each private submodule to the names taken from it; the second holds the
    // same thirteen names in another order.
    rt::exec_exports(
        m,
        {
            {"_gaussian_augmentation",
             {"GaussianAugmentedClassifier", "GaussianAugmentedRegressor", "gaussian_augment"}},
            {"_histogram_augmentation",
             {"HistogramAugmentedClassifier", "HistogramAugmentedRegressor", "histogram_augment"}},
            {"_meta_estimator_mixins", {"UnwrapMetaEstimatorMixin"}},
            {"_resample_augmentation",
             {"ResampleAugmentedClassifier", "ResampleAugmentedRegressor", "resample_augment"}},
            {"_smote_augmentation",
             {"SMOTEAugmentedClassifier", "SMOTEAugmentedRegressor", "smote_augment"}},
        },
        {"smote_augment", "gaussian_augment", "histogram_augment", "resample_augment",
         "SMOTEAugmentedRegressor", "SMOTEAugmentedClassifier", "GaussianAugmentedRegressor",
         "GaussianAugmentedClassifier", "HistogramAugmentedRegressor",
         "HistogramAugmentedClassifier", "ResampleAugmentedRegressor",
         "ResampleAugmentedClassifier", "UnwrapMetaEstimatorMixin"});
}

}  // namespace tavlo
