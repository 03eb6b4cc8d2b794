// tavlo.ensemble._voting (not built yet).
#include "runtime/module.hpp"
#include "tavlo/modules.hpp"
#include "tavlo/placeholder.hpp"

namespace tavlo {

void exec_voting(py::module_ m) {
    rt::import_module(m, "numpy", "np");
    rt::import_from(m, "sklearn.ensemble", {"VotingRegressor as _BaseVotingRegressor"});
    placeholder(m, "VotingRegressor");
}

}  // namespace tavlo
