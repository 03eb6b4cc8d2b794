// tavlo.ensemble._mixture_of_experts (not built yet).
#include "runtime/module.hpp"
#include "tavlo/modules.hpp"
#include "tavlo/placeholder.hpp"

namespace tavlo {

void exec_mixture_of_experts(py::module_ m) {
    rt::import_module(m, "numpy", "np");
    rt::import_from(m, "joblib", {"Parallel", "delayed"});
    rt::import_from(m, "scipy.spatial.distance", {"cdist"});
    rt::import_from(m, "sklearn.base", {"BaseEstimator", "RegressorMixin", "clone"});
    placeholder(m, "MixtureOfExpertsRegressor");
}

}  // namespace tavlo
