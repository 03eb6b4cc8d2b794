// tavlo.metrics: re-exports the metrics from their private modules.
#include "runtime/module.hpp"
#include "tavlo/modules.hpp"

namespace tavlo {

// Runs when tavlo.metrics is executed and pulls each listed name from the private module paired
// with it: three fractions from _fvu and ten log metrics from _log_metrics.
void exec_metrics(py::module_ m) {
    // The last list holds the same thirteen names as the pairs, in the order the package exports
    // them: the ten log metrics in the order of _log_metrics.__all__, then the three fractions.
    rt::exec_exports(
        m,
        {
            {"_fvu",
             {"fraction_of_variance_unexplained", "log10_fraction_of_variance_unexplained",
              "log_fraction_of_variance_unexplained"}},
            {"_log_metrics",
             {"log10_r2_score", "log_r2_score", "mean_absolute_log10_error",
              "mean_absolute_log_error", "mean_absolute_percentage_log10_error",
              "mean_absolute_percentage_log_error", "mean_squared_log10_error",
              "mean_squared_log_error", "root_mean_squared_log10_error",
              "root_mean_squared_log_error"}},
        },
        {"mean_absolute_log_error", "mean_squared_log_error", "mean_absolute_percentage_log_error",
         "log_r2_score", "root_mean_squared_log_error", "mean_absolute_log10_error",
         "mean_squared_log10_error", "mean_absolute_percentage_log10_error", "log10_r2_score",
         "root_mean_squared_log10_error", "fraction_of_variance_unexplained",
         "log_fraction_of_variance_unexplained", "log10_fraction_of_variance_unexplained"});
}

}  // namespace tavlo
