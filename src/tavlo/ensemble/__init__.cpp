// tavlo.ensemble: re-exports the ensembles from their private modules.
#include "runtime/module.hpp"
#include "tavlo/modules.hpp"

namespace tavlo {

void exec_ensemble(py::module_ m) {
    rt::exec_exports(m,
                     {
                         {"_mixture_of_experts", {"MixtureOfExpertsRegressor"}},
                         {"_voting", {"VotingRegressor"}},
                     },
                     {"VotingRegressor", "MixtureOfExpertsRegressor"});
}

}  // namespace tavlo
