// tavlo.preprocessing: re-exports the scaler from its private module.
#include "runtime/module.hpp"
#include "tavlo/modules.hpp"

namespace tavlo {

void exec_preprocessing(py::module_ m) {
    rt::exec_exports(m, {{"_logarithm_scaler", {"LogarithmScaler"}}}, {"LogarithmScaler"});
}

}  // namespace tavlo
