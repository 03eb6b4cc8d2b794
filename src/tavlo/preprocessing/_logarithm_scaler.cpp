// tavlo.preprocessing._logarithm_scaler (not built yet).
#include "runtime/module.hpp"
#include "tavlo/modules.hpp"
#include "tavlo/placeholder.hpp"

namespace tavlo {

void exec_logarithm_scaler(py::module_ m) {
    rt::import_module(m, "numpy", "np");
    rt::import_from(m, "sklearn.base", {"BaseEstimator", "OneToOneFeatureMixin", "TransformerMixin"});
    placeholder(m, "LogarithmScaler");
}

}  // namespace tavlo
