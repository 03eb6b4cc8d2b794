// tavlo.metrics._fvu: the fraction of variance unexplained (residual over
// total sum of squares) in linear, log1p and log10 space.
#include <pybind11/numpy.h>

#include "runtime/function.hpp"
#include "runtime/module.hpp"
#include "runtime/semantics.hpp"
#include "tavlo/metrics/_fvu_docs.hpp"
#include "tavlo/metrics/metric_inputs.hpp"
#include "tavlo/metrics/row_sums.hpp"
#include "tavlo/modules.hpp"

namespace tavlo {

namespace {

using namespace pybind11::literals;
using metrics::Prepared;

// ss_res / ss_tot per output; an output whose ss_tot is 0 scores 0.0 when
// ss_res is 0 too, else 1.0.
py::object fvu_scores(py::handle np, const metrics::SumsOfSquares& s, py::handle n_outputs) {
    // Marks the outputs whose targets vary; for example, ss_tot of [2, 0] gives [True, False].
    py::object nonzero_tot = rt::ne(s.ss_tot, py::int_(0));
    // np.empty leaves the slots unset, but the two masked assignments below cover complementary
    // masks, so every slot is written before the return.
    py::object fvu = np.attr("empty")(n_outputs, "dtype"_a = rt::builtin("float"));
    // For y_true [1, 2, 3] and y_pred [1, 2, 4], the mean is 2, so ss_tot is 2 and ss_res is 1,
    // giving 0.5.
    fvu[nonzero_tot] = s.ss_res[nonzero_tot] / s.ss_tot[nonzero_tot];
    py::object const_mask = ~nonzero_tot;
    // This branch runs only when some output has constant targets, which score 0.0 if predicted
    // exactly and 1.0 otherwise.
    if (rt::truth(np.attr("any")(const_mask)))
        fvu[const_mask] = np.attr("where")(rt::eq(s.ss_res[const_mask], py::float_(0.0)),
                                           py::float_(0.0), py::float_(1.0));
    return fvu;
}

py::object linear_fvu(rt::Call& c) {
    // Unlike log_fvu, no logarithm is taken: the validated values go to untransformed.
    std::vector<py::object> v = metrics::validated_inputs(c, py::bool_(false));
    Prepared p = metrics::untransformed(v[0], v[1], v[2], v[3]);
    return metrics::sums_of_squares_score(c, p, fvu_scores);
}

py::object log_fvu(rt::Call& c, const char* family) {
    // family is the name of numpy's ufunc, "log1p" or "log10", and it selects the transform.
    Prepared p = metrics::validated_logs(c, family);
    return metrics::sums_of_squares_score(c, p, fvu_scores);
}

}  // namespace

void exec_fvu(py::module_ m) {
    rt::import_from(m, "__future__", {"annotations"});
    rt::import_from(m, "typing", {"Iterable", "Optional"});
    rt::import_module(m, "numpy", "np");
    rt::import_from(m, "sklearn.exceptions", {"UndefinedMetricWarning"});
    rt::import_from(m, "_log_metrics",
                    {"MultioutputType", "_aggregate_multioutput", "_check_y_true_pred_sample_weight",
                     "_prepare_logs"},
                    1);

    py::none None;
    // A fresh parameter list is built on each call, so each function defined below gets its own
    // default objects.
    auto params = [&](bool with_nan_policy) {
        std::vector<rt::Param> p{
            rt::arg("y_true"), rt::arg("y_pred"),
            rt::kwonly("sample_weight", None).ann(py::str("Optional[Iterable[float]]")),
            rt::kwonly("multioutput", py::str("uniform_average")).ann(py::str("MultioutputType"))};
        if (with_nan_policy) p.push_back(rt::kwonly("nan_policy", py::str("raise")).ann(py::str("str")));
        return p;
    };
    // The log forms take nan_policy; the linear one does not.
    auto define = [&](const char* name, bool log_form, rt::Body body, const char* text) {
        py::object fn = rt::def(m, name, params(log_form), std::move(body));
        // The third flag leaves out the eps entry, since no fraction takes eps. The fourth follows
        // log_form, as the nan_policy parameter does.
        rt::doc(fn, docs::log_metrics::metric(text, docs::fvu::fvu_returns, false, log_form).c_str());
    };
    define("fraction_of_variance_unexplained", false, linear_fvu, docs::fvu::fraction_of_variance_unexplained);
    // The log1p family is spelled "log" in the public name, as in _log_metrics.
    define("log_fraction_of_variance_unexplained", true, [](rt::Call& c) { return log_fvu(c, "log1p"); },
           docs::fvu::log_fraction_of_variance_unexplained);
    define("log10_fraction_of_variance_unexplained", true, [](rt::Call& c) { return log_fvu(c, "log10"); },
           docs::fvu::log10_fraction_of_variance_unexplained);
}

}  // namespace tavlo
