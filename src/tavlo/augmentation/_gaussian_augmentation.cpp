// tavlo.augmentation._gaussian_augmentation: Gaussian-noise augmentation.
#include <pybind11/numpy.h>

#include "runtime/classes.hpp"
#include "runtime/semantics.hpp"
#include "runtime/module.hpp"
#include "tavlo/augmentation/_gaussian_augmentation_docs.hpp"
#include "tavlo/augmentation/augmenters.hpp"
#include "tavlo/modules.hpp"
#include "tavlo/ndarray.hpp"

namespace tavlo {

namespace {

// Noise for the copies of the rows of `arr` at `copies`, when `std_` is
// above 0: one normal draw per element, of scale `std_` or, under rel_std,
// of abs(copied element) * `std_`.  None when no noise applies.
py::object draw_noise(py::handle np, py::handle rng, py::handle arr, py::handle copies,
                      py::handle n_new, py::handle std_, py::handle rel_std) {
    // A None or non-positive std means no noise; for example X_std=0 returns None, and no draw is
    // taken from the generator.
    if (std_.is_none() || !rt::truth(rt::gt(std_, py::int_(0)))) return py::none();
    // Under rel_std the scale is an array shaped like the copied rows, which matches the size
    // passed to normal; otherwise it is the scalar std.
    py::object scale = rt::truth(rel_std)
                           ? py::object(np.attr("abs")(aug::take_rows(arr, copies)) * std_)
                           : py::reinterpret_borrow<py::object>(std_);
    // The copies become float64 before their noise is drawn.  Numbers always
    // convert; anything else (string targets) is converted here first, so
    // that a value that cannot be converted fails before the draw and leaves
    // the generator where it was.
    const char kind = py::str(arr.attr("dtype").attr("kind")).cast<std::string>()[0];
    // The result of astype is thrown away: only its failing matters here.
    if (std::string("biuf").find(kind) == std::string::npos)
        aug::take_rows(arr, copies).attr("astype")(np.attr("float64"));
    // Example: 4 rows and factor 2.5 give 10 target rows, n_new 6, and a draw of shape (6,
    // n_columns); arr is two-dimensional because a 1-D y was reshaped earlier.
    return rng.attr("normal")(0, scale, py::make_tuple(n_new, arr.attr("shape")[py::int_(1)]));
}

// True when `arr` is an ndarray that aug::assemble stacks in one pass
// without a possible failure: any dtype without noise, a numeric one with.
bool assembles_natively(py::handle arr, py::handle noise) {
    // A non-ndarray input, such as a sparse target, always takes the numpy stacking path.
    if (!exact_ndarray(arr)) return false;
    if (noise.is_none()) return true;
    const char kind = py::str(arr.attr("dtype").attr("kind")).cast<std::string>()[0];
    return std::string("biuf").find(kind) != std::string::npos;
}

py::object reorder(py::handle arr, py::handle order) {
    // With no order the rows stay as they are.
    if (order.is_none()) return py::reinterpret_borrow<py::object>(arr);
    return aug::take_rows(arr, order);
}

py::object gaussian_augment(rt::Call& c) {
    py::object np = c.g("np");
    py::object X_std = c["X_std"], y_std = c["y_std"], factor = c["factor"];
    py::object sample_weight = c["sample_weight"];

    // y_std goes through float() first, so a y_std that cannot be converted raises before
    // validation; a target counts as numeric only when its noise is above 0.
    bool y_numeric = y_std.is_none() ? false
                                     : rt::builtin("float")(y_std).cast<double>() > 0.0;
    py::tuple checked = c.g("check_X_y")(c["X"], c["y"], py::arg("multi_output") = true,
                                         py::arg("y_numeric") = y_numeric);
    py::object X = checked[0], y = checked[1];
    // A 1-D target is made a column so that row selection and the noise shape treat X and y alike;
    // the reshape at the end undoes it.
    const bool y_was_1d = py::object(y.attr("ndim")).equal(py::int_(1));
    if (y_was_1d) y = y.attr("reshape")(-1, 1);
    const py::ssize_t n_samples = X.attr("shape")[py::int_(0)].cast<py::ssize_t>();

    // factor is checked only after check_X_y, so bad input arrays raise first.
    if (rt::truth(rt::le(factor, py::int_(0)))) {
        rt::raise(PyExc_ValueError, rt::percent(py::str("factor must be positive, got %r"), factor));
    }
    py::object rng = c.g("check_random_state")(c["random_state"]);
    // The row count is at least 1, so even a very small factor yields one row.
    py::object n_target = rt::builtin("max")(1, aug::rounded_count(n_samples, factor));
    const std::string mode = aug::mode_test(c["sample_weight_mode"]);
    py::object p = py::none();
    // Under consume with no weights p stays None, so the draws below are uniform; passthrough only
    // checks the weight length.
    if (mode == "consume" && !sample_weight.is_none())
        p = aug::validate_sampling_weights(np, sample_weight, n_samples);
    else if (mode == "passthrough")
        aug::check_weight_length(np, sample_weight, n_samples);

    // The truth of `shuffle` is asked where each branch decides on it.
    auto shuffled = [&c] { return rt::truth(c["shuffle"]); };
    py::int_ n(n_samples);
    py::object X_out, y_out, sw_out;
    // Same size: no noise, and the rows are only permuted when shuffled.
    if (n_target.equal(n)) {
        if (shuffled()) {
            py::object perm = rng.attr("permutation")(n);
            X_out = aug::take_rows(X, perm);
            y_out = aug::take_rows(y, perm);
            sw_out = aug::resampled_weights(np, mode, sample_weight, perm, n);
        } else {
            X_out = X;
            y_out = y;
            sw_out = aug::resampled_weights(np, mode, sample_weight, py::none(), n);
        }
    } else if (rt::truth(rt::lt(n_target, n))) {
        py::object indices = rng.attr("choice")(n, py::arg("size") = n_target,
                                                py::arg("replace") = false, py::arg("p") = p);
        if (shuffled()) indices = indices[rng.attr("permutation")(n_target)];
        X_out = aug::take_rows(X, indices);
        y_out = aug::take_rows(y, indices);
        sw_out = aug::resampled_weights(np, mode, sample_weight, indices, n_target);
    } else {
        // Grow: consume draws the copies with p and passthrough draws them uniformly, so the two
        // modes use the generator differently for the same seed.
        py::object n_new = n_target - n;
        py::object copies =
            mode == "consume"
                ? rng.attr("choice")(n, py::arg("size") = n_new, py::arg("replace") = true,
                                     py::arg("p") = p)
                : rng.attr("randint")(0, n, py::arg("size") = n_new);
        py::object rel_std = c["rel_std"];
        // X noise is drawn before y noise; this fixed order makes the output reproducible for a
        // given random_state.
        py::object X_noise = draw_noise(np, rng, X, copies, n_new, X_std, rel_std);
        py::object y_noise = draw_noise(np, rng, y, copies, n_new, y_std, rel_std);
        // Inputs that the one-pass assembly does not take (a sparse target,
        // noisy string targets) are stacked by numpy first, so that a failure
        // there comes before the permutation is drawn.
        py::object X_stacked, y_stacked;
        if (!assembles_natively(X, X_noise))
            X_stacked = aug::assemble(np, X, copies, X_noise, py::none());
        if (!assembles_natively(y, y_noise))
            y_stacked = aug::assemble(np, y, copies, y_noise, py::none());
        // Each row's weight: the input weights followed by those of the copies.
        if (mode == "consume" || sample_weight.is_none()) {
            sw_out = aug::resampled_weights(np, mode, sample_weight, py::none(), n_target);
        } else {
            py::object sw = np.attr("asarray")(sample_weight);
            sw_out = np.attr("concatenate")(rt::list_of({sw, aug::take_rows(sw, copies)}));
        }
        // The one permutation reorders X, y and the weights alike, which keeps their rows aligned.
        py::object order = shuffled() ? rng.attr("permutation")(n_target) : py::object(py::none());
        X_out = X_stacked ? reorder(X_stacked, order)
                          : aug::assemble(np, X, copies, X_noise, order);
        y_out = y_stacked ? reorder(y_stacked, order)
                          : aug::assemble(np, y, copies, y_noise, order);
        if (!sw_out.is_none()) sw_out = reorder(sw_out, order);
    }
    if (y_was_1d) y_out = y_out.attr("reshape")(-1);
    return py::make_tuple(X_out, y_out, sw_out);
}

}  // namespace

void exec_gaussian_augmentation(py::module_ m) {
    rt::import_module(m, "numpy", "np");
    rt::import_from(m, "sklearn.base", {"BaseEstimator", "ClassifierMixin", "RegressorMixin", "clone"});
    rt::import_from(m, "sklearn.utils._param_validation", {"Interval", "Real", "StrOptions"});
    rt::import_from(m, "sklearn.utils.validation",
                    {"check_array", "check_is_fitted", "check_random_state", "check_X_y"});
    // Level 1 imports the mixin from the sibling module.
    rt::import_from(m, "_meta_estimator_mixins", {"UnwrapMetaEstimatorMixin"}, 1);

    namespace texts = docs::gaussian_augmentation;
    py::none None;
    py::object augment = rt::def(
        m, "gaussian_augment",
        {rt::arg("X"), rt::arg("y"), rt::arg("factor", py::float_(10.0)),
         rt::arg("sample_weight", None), rt::arg("sample_weight_mode", py::str("passthrough")),
         rt::arg("X_std", None), rt::arg("y_std", None), rt::arg("rel_std", py::bool_(false)),
         rt::arg("shuffle", py::bool_(true)), rt::arg("random_state", None)},
        gaussian_augment);
    rt::doc(augment, texts::gaussian_augment);

    // "neither" leaves both ends open, so factor must be strictly above 0; non_negative closes the
    // left end, which allows a std of 0.
    auto positive = [&] { return real_interval(m, py::float_(0.0), "neither"); };
    auto non_negative = [&] { return real_interval(m, py::float_(0.0), "left"); };
    auto constraints = [&](bool regressor) {
        py::dict d;
        d["estimator"] = rt::list_of({m.attr("BaseEstimator")});
        d["factor"] = rt::list_of({positive()});
        d["sample_weight_mode"] = rt::list_of({str_options(m, {"consume", "passthrough"})});
        d["X_std"] = rt::list_of({non_negative(), None});
        // Only the regressor takes y_std, so only it constrains that parameter.
        if (regressor) d["y_std"] = rt::list_of({non_negative(), None});
        d["rel_std"] = rt::list_of({py::str("boolean")});
        d["shuffle"] = rt::list_of({py::str("boolean")});
        d["random_state"] = rt::list_of({py::str("random_state")});
        d["store_augmented"] = rt::list_of({py::str("boolean")});
        return d;
    };
    auto params = [&](bool regressor) {
        std::vector<rt::Param> p{rt::arg("estimator"), rt::arg("factor", py::float_(10.0)),
                                 rt::arg("sample_weight_mode", py::str("passthrough")),
                                 rt::arg("X_std", None)};
        if (regressor) p.push_back(rt::arg("y_std", None));
        for (rt::Param q : {rt::arg("rel_std", py::bool_(false)), rt::arg("shuffle", py::bool_(true)),
                            rt::arg("random_state", None), rt::arg("store_augmented", py::bool_(false))})
            p.push_back(q);
        return p;
    };
    auto keywords = [&](bool regressor) {
        return std::vector<aug::Keyword>{
            {"factor"}, {"sample_weight"}, {"sample_weight_mode"}, {"X_std"},
            regressor ? aug::Keyword{"y_std"} : aug::Keyword{"y_std", None},
            {"rel_std"}, {"shuffle"}, {"random_state"}};
    };
    // The regressor and the classifier are built from the same lambdas; they differ in y_std, the
    // mixin, the docstring and multi_output.
    for (bool regressor : {true, false}) {
        aug::MetaEstimator spec;
        spec.name = regressor ? "GaussianAugmentedRegressor" : "GaussianAugmentedClassifier";
        spec.doc = regressor ? texts::GaussianAugmentedRegressor : texts::GaussianAugmentedClassifier;
        spec.kind = regressor ? MixinTags::Regressor : MixinTags::Classifier;
        spec.params = params(regressor);
        spec.constraints = constraints(regressor);
        spec.augment = "gaussian_augment";
        spec.check_kwargs["multi_output"] = regressor;
        spec.keywords = keywords(regressor);
        spec.forward_fit_params = true;
        spec.wording = aug::Wording::Gaussian;
        aug::build_meta_estimator(m, spec);
    }
}

}  // namespace tavlo
