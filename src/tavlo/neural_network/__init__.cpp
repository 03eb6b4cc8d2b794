// tavlo.neural_network: re-exports the perceptrons from their private module.
#include "runtime/module.hpp"
#include "tavlo/modules.hpp"

namespace tavlo {

void exec_neural_network(py::module_ m) {
    rt::exec_exports(m,
                     {
                         {"_linear_scaling_mlp",
                          {"LinearScalingMLPClassifier", "LinearScalingMLPRegressor"}},
                     },
                     {"LinearScalingMLPRegressor", "LinearScalingMLPClassifier"});
}

}  // namespace tavlo
