// tavlo.metrics._log_metrics: regression errors and R^2 in log1p and log10
// space, and the validation, preparation and aggregation every metric of
// the subpackage shares.
#include <pybind11/numpy.h>

#include "runtime/function.hpp"
#include "runtime/module.hpp"
#include "runtime/semantics.hpp"
#include "tavlo/metrics/_log_metrics_docs.hpp"
#include "tavlo/metrics/metric_inputs.hpp"
#include "tavlo/metrics/row_sums.hpp"
#include "tavlo/modules.hpp"

namespace tavlo {

namespace {

using namespace pybind11::literals;
using kernels::Measure;
using metrics::Prepared;

// RootSquared uses the same squared measure as Squared and takes the square root only after
// averaging.
enum class Error { Absolute, Squared, RootSquared, AbsolutePercentage };

// Validates the inputs and takes their logarithms, then computes a weighted mean of the measure
// per output, then combines the outputs according to multioutput through _aggregate_multioutput.
py::object error_metric(rt::Call& c, const char* family, Error kind) {
    Prepared p = metrics::validated_logs(c, family);
    py::object np = c.g("np");
    Measure measure = kind == Error::Absolute             ? Measure::Absolute
                      : kind == Error::AbsolutePercentage ? Measure::AbsolutePercentage
                                                          : Measure::Squared;
    // eps stays 0.0 for every kind except the percentage error.
    double eps = 0.0;
    if (kind == Error::AbsolutePercentage) {
        try {
            // float() accepts ints and numpy scalars; a value it rejects raises here, after the
            // inputs have already been validated.
            eps = rt::builtin("float")(c["eps"]).cast<double>();
        } catch (py::error_already_set&) {
            // The finiteness test of "raise" comes first where it fails.
            metrics::settle(np, p);
            throw;
        }
    }
    py::object per_output = metrics::mean_measure(np, p, measure, eps);
    // The root is taken per output before aggregation. With uniform averaging, MSEs of 4 and 16
    // give (2 + 4) / 2 = 3, not sqrt(10).
    if (kind == Error::RootSquared) per_output = np.attr("sqrt")(per_output);
    return c.g("_aggregate_multioutput")(per_output, p.multioutput);
}

// 1 - ss_res / ss_tot per output; 0.0 where only ss_tot is 0, 1.0 where
// ss_res is 0.
py::object r2_scores(py::handle np, const metrics::SumsOfSquares& s, py::handle n_outputs) {
    py::int_ zero(0);
    py::object nonzero_res = rt::ne(s.ss_res, zero), nonzero_tot = rt::ne(s.ss_tot, zero);
    py::object valid = nonzero_res & nonzero_tot;
    // Starting from ones gives 1.0 to every output with ss_res of 0, whether or not ss_tot is also
    // 0.
    py::object scores = np.attr("ones")(n_outputs, "dtype"_a = rt::builtin("float"));
    // For ss_res 1 and ss_tot 2 the score is 0.5.
    scores[valid] = py::float_(1.0) - s.ss_res[valid] / s.ss_tot[valid];
    // A constant target that is mispredicted scores 0.0 rather than dividing by zero. Per output,
    // this keeps the score equal to one minus the matching fraction in _fvu.
    scores[nonzero_res & ~nonzero_tot] = py::float_(0.0);
    return scores;
}

// Shares validation and sums_of_squares_score with the log fractions of _fvu; only the scoring
// function differs.
py::object r2_metric(rt::Call& c, const char* family) {
    Prepared p = metrics::validated_logs(c, family);
    return metrics::sums_of_squares_score(c, p, r2_scores);
}

}  // namespace

void exec_log_metrics(py::module_ m) {
    rt::import_from(m, "__future__", {"annotations"});
    rt::import_module(m, "warnings");
    rt::import_from(m, "typing", {"Iterable", "Literal", "Optional", "Union"});
    rt::import_module(m, "numpy", "np");
    rt::import_from(m, "sklearn.exceptions", {"UndefinedMetricWarning"});
    rt::import_from(m, "sklearn.utils.validation", {"check_array", "check_consistent_length"});

    // Called once at module execution, with the numpy just imported, before any function is
    // defined.
    metrics::learn_numpy_summation(m.attr("np"));

    py::object raw_or_uniform = m.attr("Literal")[py::make_tuple("raw_values", "uniform_average")];
    py::object floats = m.attr("Iterable")[rt::builtin("float")];
    // Stored as a real typing object on the module, because _fvu imports MultioutputType from here
    // with a relative import.
    m.attr("MultioutputType") =
        m.attr("Union")[py::make_tuple(raw_or_uniform, m.attr("np").attr("ndarray"), floats)];

    py::none None;
    py::str weights_ann("Optional[Iterable[float]]"), multioutput_ann("MultioutputType"),
        str_ann("str"), array_ann("np.ndarray"), optional_array_ann("Optional[np.ndarray]");
    py::str uniform("uniform_average");

    // The private helpers take ordinary parameters with defaults; the public metrics below make
    // their options keyword-only.
    rt::def(m, "_check_y_true_pred_sample_weight",
            {rt::arg("y_true"), rt::arg("y_pred"), rt::arg("sample_weight", None).ann(weights_ann),
             rt::arg("multioutput", uniform).ann(multioutput_ann),
             rt::arg("allow_nan", py::bool_(false)).ann(py::str("bool"))},
            metrics::check_inputs);
    rt::def(m, "_validate_nan_policy", {rt::arg("nan_policy").ann(str_ann)}, [](rt::Call& c) {
        metrics::validate_nan_policy(c["nan_policy"]);
        // Returns None on success; an invalid policy raises inside validate_nan_policy.
        return py::object(py::none());
    });
    rt::def(m, "_prepare_logs",
            {rt::arg("y_true").ann(array_ann), rt::arg("y_pred").ann(array_ann),
             rt::arg("sample_weight").ann(optional_array_ann),
             rt::arg("multioutput").ann(multioutput_ann), rt::kwonly("transform"),
             rt::kwonly("family").ann(str_ann), rt::kwonly("nan_policy").ann(str_ann)},
            [](rt::Call& c) {
                Prepared p = metrics::prepare_logs(c.g("np"), c["y_true"], c["y_pred"],
                                                   c["sample_weight"], c["multioutput"],
                                                   c["transform"], c["family"], c["nan_policy"],
                                                   /*deferred=*/false);
                // Only four fields of Prepared go back to Python, as a plain tuple.
                return py::object(
                    py::make_tuple(p.log_true, p.log_pred, p.sample_weight, p.multioutput));
            });
    rt::def(m, "_weighted_mean_per_output",
            {rt::arg("values").ann(array_ann), rt::arg("sample_weight").ann(optional_array_ann)},
            [](rt::Call& c) {
                return metrics::weighted_mean_per_output(c.g("np"), c["values"], c["sample_weight"]);
            });
    rt::def(m, "_aggregate_multioutput",
            {rt::arg("per_output").ann(array_ann), rt::arg("multioutput").ann(multioutput_ann)},
            [](rt::Call& c) {
                return metrics::aggregate_multioutput(c.g("np"), c["per_output"], c["multioutput"]);
            });

    // Every public metric: y_true, y_pred, then keyword-only options; the
    // percentage metrics take eps before nan_policy.  Each function gets its
    // own default objects, as a def statement evaluates them.
    py::object machine_eps = m.attr("np").attr("finfo")(rt::builtin("float")).attr("eps");
    auto params = [&](bool with_eps) {
        std::vector<rt::Param> p{rt::arg("y_true"), rt::arg("y_pred"),
                                 rt::kwonly("sample_weight", None).ann(weights_ann),
                                 rt::kwonly("multioutput", uniform).ann(multioutput_ann)};
        // eps is inserted before nan_policy, so the percentage metrics list it in the same place
        // in their signatures.
        if (with_eps) p.push_back(rt::kwonly("eps", machine_eps).ann(py::str("float")));
        p.push_back(rt::kwonly("nan_policy", py::str("raise")).ann(str_ann));
        return p;
    };
    // The logarithm family is also the name of numpy's ufunc for it.
    namespace doc = docs::log_metrics;
    // Each family defines five functions: four errors and one R^2, ten names in all, matching
    // __all__ below.
    for (const char* family : {"log1p", "log10"}) {
        const bool log1p = std::string(family) == "log1p";
        // Names use "log" for log1p and "log10" otherwise; for example, mean_absolute_log_error
        // and mean_absolute_log10_error.
        const std::string space = log1p ? "log" : "log10";
        auto error = [&](const std::string& name, Error kind, const char* text) {
            const bool with_eps = kind == Error::AbsolutePercentage;
            py::object fn = rt::def(m, name, params(with_eps),
                                    [family, kind](rt::Call& c) { return error_metric(c, family, kind); });
            // The fourth flag is true for every metric here, since each takes nan_policy.
            rt::doc(fn, doc::metric(text, doc::error_returns, with_eps, true).c_str());
        };
        error("mean_absolute_" + space + "_error", Error::Absolute,
              log1p ? doc::mean_absolute_log_error : doc::mean_absolute_log10_error);
        error("mean_squared_" + space + "_error", Error::Squared,
              log1p ? doc::mean_squared_log_error : doc::mean_squared_log10_error);
        error("root_mean_squared_" + space + "_error", Error::RootSquared,
              log1p ? doc::root_mean_squared_log_error : doc::root_mean_squared_log10_error);
        error("mean_absolute_percentage_" + space + "_error", Error::AbsolutePercentage,
              log1p ? doc::mean_absolute_percentage_log_error : doc::mean_absolute_percentage_log10_error);
        // R^2 is defined apart from error because it uses r2_returns and never takes eps.
        py::object r2 = rt::def(m, space + "_r2_score", params(false),
                                [family](rt::Call& c) { return r2_metric(c, family); });
        const char* r2_text = log1p ? doc::log_r2_score : doc::log10_r2_score;
        rt::doc(r2, doc::metric(r2_text, doc::r2_returns, false, true).c_str());
    }

    // __all__ lists the ten public metrics in the order tavlo.metrics re-exports them; the
    // underscored helpers are left out.
    py::list all;
    for (const char* name :
         {"mean_absolute_log_error", "mean_squared_log_error", "mean_absolute_percentage_log_error",
          "log_r2_score", "root_mean_squared_log_error", "mean_absolute_log10_error",
          "mean_squared_log10_error", "mean_absolute_percentage_log10_error", "log10_r2_score",
          "root_mean_squared_log10_error"})
        all.append(name);
    m.attr("__all__") = all;
}

}  // namespace tavlo
