// tavlo.augmentation._resample_augmentation: bootstrap resampling
// augmentation (the augment function and its two meta-estimators).
#include "runtime/semantics.hpp"
#include "runtime/module.hpp"
#include "tavlo/augmentation/_resample_augmentation_docs.hpp"
#include "tavlo/augmentation/augmenters.hpp"
#include "tavlo/modules.hpp"

namespace tavlo {

namespace {

// Resizes the training set to about `factor` times its rows: draws with
// replacement when growing, without replacement when shrinking, and
// permutes (or copies) the rows when the size stays the same.
py::object resample_augment(rt::Call& c) {
    py::object np = c.g("np");
    py::object factor = c["factor"], sample_weight = c["sample_weight"];

    py::tuple checked = c.g("check_X_y")(c["X"], c["y"], py::arg("multi_output") = true);
    py::object X = checked[0], y = checked[1];
    const bool y_was_1d = py::object(y.attr("ndim")).equal(py::int_(1));
    if (y_was_1d) y = y.attr("reshape")(-1, 1);
    const py::ssize_t n_samples = X.attr("shape")[py::int_(0)].cast<py::ssize_t>();

    // The mode is tested before the generator exists, so a bad mode draws nothing.
    const std::string mode = aug::mode_test(c["sample_weight_mode"]);
    if (mode == "passthrough") aug::check_weight_length(np, sample_weight, n_samples);
    py::object rng = c.g("check_random_state")(c["random_state"]);

    py::object n_target = aug::rounded_count(n_samples, factor);
    if (rt::truth(rt::lt(factor, py::float_(1.0))))
        n_target = rt::builtin("max")(1, n_target);

    // `shuffle` is tested by its truth value where each branch reaches it:
    // first on the equal-size branch, after the row draw on the others.
    auto shuffle = [&] { return rt::truth(c["shuffle"]); };
    py::int_ n(n_samples);
    py::object X_res, y_res, sw_res;
    if (n_target.equal(n)) {
        if (shuffle()) {
            py::object order = rng.attr("permutation")(n);
            X_res = aug::take_rows(X, order);
            y_res = aug::take_rows(y, order);
            sw_res = aug::resampled_weights(np, mode, sample_weight, order, n);
        } else {
            X_res = X.attr("copy")();
            y_res = y.attr("copy")();
            sw_res = aug::resampled_weights(np, mode, sample_weight, py::none(), n);
        }
    } else {
        const bool replace = !rt::truth(rt::lt(n_target, n));
        py::object p = py::none();
        if (mode == "consume" && !sample_weight.is_none())
            p = aug::validate_sampling_weights(np, sample_weight, n_samples);
        py::object indices = rng.attr("choice")(n, py::arg("size") = n_target,
                                                py::arg("replace") = replace, py::arg("p") = p);
        // X[indices][order] is X[indices[order]]: compose the two index
        // arrays first and gather every row once.
        if (shuffle()) indices = indices[rng.attr("permutation")(n_target)];
        X_res = aug::take_rows(X, indices);
        y_res = aug::take_rows(y, indices);
        sw_res = aug::resampled_weights(np, mode, sample_weight, indices, n_target);
    }
    if (y_was_1d) y_res = y_res.attr("reshape")(-1);
    return py::make_tuple(X_res, y_res, sw_res);
}

}  // namespace

void exec_resample_augmentation(py::module_ m) {
    rt::import_module(m, "numpy", "np");
    rt::import_from(m, "sklearn.base", {"BaseEstimator", "ClassifierMixin", "RegressorMixin", "clone"});
    rt::import_from(m, "sklearn.utils._param_validation",
                    {"Interval", "Real", "StrOptions", "validate_params"});
    rt::import_from(m, "sklearn.utils.validation",
                    {"check_array", "check_is_fitted", "check_random_state", "check_X_y"});
    rt::import_from(m, "_meta_estimator_mixins", {"UnwrapMetaEstimatorMixin"}, 1);

    namespace texts = docs::resample_augmentation;
    py::none None;
    auto positive = [&] { return real_interval(m, py::float_(0.0), "neither"); };
    py::object float_t = rt::builtin("float"), bool_t = rt::builtin("bool"), str_t = rt::builtin("str");

    // resample_augment, bound to its parameter-validating wrapper.
    py::object fn = rt::def(
        m, "resample_augment",
        {rt::arg("X"), rt::arg("y"), rt::kwonly("factor", py::float_(10.0)).ann(float_t),
         rt::kwonly("shuffle", py::bool_(true)).ann(bool_t), rt::kwonly("random_state", None),
         rt::kwonly("sample_weight", None),
         rt::kwonly("sample_weight_mode", py::str("passthrough")).ann(str_t)},
        resample_augment);
    rt::doc(fn, texts::resample_augment);  // before the wrapper copies it
    py::dict table;
    table["X"] = rt::list_of({py::str("array-like")});
    table["y"] = rt::list_of({py::str("array-like")});
    table["factor"] = rt::list_of({positive()});
    table["shuffle"] = rt::list_of({py::str("boolean")});
    table["random_state"] = rt::list_of({py::str("random_state")});
    m.attr("resample_augment") =
        m.attr("validate_params")(table, py::arg("prefer_skip_nested_validation") = true)(fn);

    auto constraints = [&] {
        py::dict d;
        d["estimator"] = rt::list_of({m.attr("BaseEstimator")});
        d["factor"] = rt::list_of({positive()});
        d["shuffle"] = rt::list_of({py::str("boolean")});
        d["random_state"] = rt::list_of({py::str("random_state")});
        d["sample_weight_mode"] = rt::list_of({str_options(m, {"consume", "passthrough"})});
        d["store_augmented"] = rt::list_of({py::str("boolean")});
        return d;
    };
    for (bool regressor : {true, false}) {
        aug::MetaEstimator spec;
        spec.name = regressor ? "ResampleAugmentedRegressor" : "ResampleAugmentedClassifier";
        spec.doc = regressor ? texts::ResampleAugmentedRegressor : texts::ResampleAugmentedClassifier;
        spec.doc_pair_parameters = texts::pair_parameters;
        spec.kind = regressor ? MixinTags::Regressor : MixinTags::Classifier;
        spec.params = {rt::arg("estimator"), rt::arg("factor", py::float_(10.0)).ann(float_t),
                       rt::arg("shuffle", py::bool_(true)).ann(bool_t), rt::arg("random_state", None),
                       rt::arg("sample_weight_mode", py::str("passthrough")).ann(str_t),
                       rt::arg("store_augmented", py::bool_(false)).ann(bool_t)};
        spec.constraints = constraints();
        // Looked up in the module at fit time, so the validating wrapper runs.
        spec.augment = "resample_augment";
        spec.check_kwargs["multi_output"] = regressor;
        if (regressor) spec.check_kwargs["y_numeric"] = true;
        spec.keywords = {{"factor"}, {"shuffle"}, {"random_state"}, {"sample_weight"},
                         {"sample_weight_mode"}};
        spec.wording = aug::Wording::Fitted;
        aug::build_meta_estimator(m, spec);
    }
}

}  // namespace tavlo
