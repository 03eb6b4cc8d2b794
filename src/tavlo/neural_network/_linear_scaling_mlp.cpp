// tavlo.neural_network._linear_scaling_mlp (not built yet).
#include "runtime/module.hpp"
#include "tavlo/modules.hpp"
#include "tavlo/placeholder.hpp"

namespace tavlo {

void exec_linear_scaling_mlp(py::module_ m) {
    rt::import_module(m, "numpy", "np");
    rt::import_from(m, "sklearn.neural_network", {"MLPClassifier", "MLPRegressor"});
    placeholder(m, "LinearScalingMLPRegressor");
    placeholder(m, "LinearScalingMLPClassifier");
}

}  // namespace tavlo
