// tavlo.metrics._fvu (not built yet).
#include "runtime/module.hpp"
#include "tavlo/modules.hpp"
#include "tavlo/placeholder.hpp"

namespace tavlo {

void exec_fvu(py::module_ m) {
    rt::import_module(m, "typing");
    rt::import_module(m, "numpy", "np");
    rt::import_from(m, "sklearn.exceptions", {"UndefinedMetricWarning"});
    rt::import_from(m, "_log_metrics",
                    {"MultioutputType", "_aggregate_multioutput", "_check_y_true_pred_sample_weight",
                     "_prepare_logs"},
                    1);
    for (const char* name : {"fraction_of_variance_unexplained", "log_fraction_of_variance_unexplained",
                             "log10_fraction_of_variance_unexplained"})
        placeholder(m, name);
}

}  // namespace tavlo
