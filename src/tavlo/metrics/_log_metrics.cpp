// tavlo.metrics._log_metrics (not built yet).
#include "runtime/module.hpp"
#include "tavlo/modules.hpp"
#include "tavlo/placeholder.hpp"

namespace tavlo {

void exec_log_metrics(py::module_ m) {
    rt::import_module(m, "warnings");
    rt::import_module(m, "typing");
    rt::import_module(m, "numpy", "np");
    rt::import_from(m, "sklearn.exceptions", {"UndefinedMetricWarning"});
    const std::vector<std::string> public_names = {
        "mean_absolute_log_error", "mean_squared_log_error", "mean_absolute_percentage_log_error",
        "log_r2_score", "root_mean_squared_log_error", "mean_absolute_log10_error",
        "mean_squared_log10_error", "mean_absolute_percentage_log10_error", "log10_r2_score",
        "root_mean_squared_log10_error"};
    for (const std::string& name : public_names) placeholder(m, name);
    for (const char* name : {"_aggregate_multioutput", "_check_y_true_pred_sample_weight", "_prepare_logs"})
        placeholder(m, name);
    m.attr("MultioutputType") = m.attr("typing").attr("Any");
    py::list all;
    for (const std::string& name : public_names) all.append(name);
    m.attr("__all__") = all;
}

}  // namespace tavlo
