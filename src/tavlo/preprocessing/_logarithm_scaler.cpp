// tavlo.preprocessing._logarithm_scaler: the logarithm scaler, a transformer
// that takes a base-10, natural or log1p logarithm of every entry (after an
// optional lower clip) and inverts it with the matching exponential.
#include "runtime/classes.hpp"
#include "runtime/module.hpp"
#include "runtime/semantics.hpp"
#include "tavlo/constraints.hpp"
#include "tavlo/estimator.hpp"
#include "tavlo/modules.hpp"
#include "tavlo/preprocessing/_logarithm_scaler_docs.hpp"
#include "tavlo/preprocessing/native_pass.hpp"

namespace tavlo {

namespace {

const char* const kClass = "LogarithmScaler";

bool equals(py::handle a, const char* b) { return rt::truth(rt::eq(a, py::str(b))); }

// The four parameters against the constructor's constraints (the class's
// _parameter_constraints), at every fit, transform and inverse_transform:
// set_params and assignment bypass the constructor, and a value outside the
// constraints would otherwise be taken as "log1p".
void check_params(py::handle self) { rt::attr(self, "_validate_params")(); }

// check_array as fit, transform and inverse_transform all call it.
py::object validated(rt::Call& c, py::handle X) {
    return c.g("check_array")(X, py::arg("ensure_2d") = true, py::arg("dtype") = rt::builtin("float"),
                              py::arg("ensure_all_finite") = false);
}

// The parameter test, the fitted check, the validation and the column test
// of transform and inverse_transform; returns the validated X.
py::object checked_input(rt::Call& c, py::handle self) {
    check_params(self);
    c.g("check_is_fitted")(self, py::arg("attributes") = rt::list_of({py::str("n_features_in_")}));
    py::object X = validated(c, c["X"]);
    py::object n_columns = X.attr("shape")[py::int_(1)];
    py::object expected = self.attr("n_features_in_");
    if (rt::truth(rt::ne(n_columns, expected)))
        rt::raise(PyExc_ValueError, "X has " + rt::str(n_columns) + " features, expected " +
                                        rt::str(expected) + ".");
    return X;
}

py::object fit(rt::Call& c) {
    py::object self = c["self"];
    check_params(self);
    py::object X = validated(c, c["X"]);
    self.attr("n_features_in_") = X.attr("shape")[py::int_(1)];
    return self;
}

// The clip floor: None for no clip.  In "log10" and "log" modes it bounds the
// entry itself; in "log1p" mode one plus the entry.
py::object lower_bound(rt::Call& c) {
    py::object self = c["self"];
    py::object float_ = rt::builtin("float");
    py::object vmin = self.attr("vmin");
    if (py::make_tuple(py::str("log10"), py::str("log")).contains(self.attr("mode")))
        return vmin.is_none() ? py::object(py::none()) : float_(vmin);
    py::object eps = self.attr("eps");
    if (vmin.is_none() && rt::truth(rt::le(eps, py::float_(0.0)))) return py::none();
    py::object delta = rt::builtin("max")(float_(eps), float_(rt::truth(vmin) ? vmin : py::float_(0.0)));
    return py::float_(-1.0) + float_(delta);
}

// The logarithm of Z (negated first when `negate`), after the clip, computed
// in one native pass where it can be and by numpy otherwise.
py::object forward(rt::Call& c, py::handle self, py::handle Z, bool negate) {
    py::object np = c.g("np");
    py::object lb = self.attr("_lower_bound")();
    py::object mode = self.attr("mode");
    py::object f = np.attr(equals(mode, "log10") ? "log10" : equals(mode, "log") ? "log" : "log1p");
    pre::Pass pass;
    pass.negate_first = negate;
    pass.bound = lb;
    pass.f = f;
    if (py::object out = pre::native_pass(np, Z, pass)) return out;
    py::object z = negate ? np.attr("negative")(Z) : py::reinterpret_borrow<py::object>(Z);
    if (lb.is_none()) return f(z);
    return f(np.attr("clip")(z, lb, py::none()));
}

py::object forward_method_body(rt::Call& c) { return forward(c, c["self"], c["Z"], false); }

py::object transform(rt::Call& c) {
    py::object self = c["self"];
    py::object X = checked_input(c, self);
    const bool inverted = rt::truth(self.attr("inverted"));
    // Negation and clip fuse into one pass unless a subclass or the instance
    // replaced _forward, which then gets the negated array as numpy makes it.
    py::object used = rt::attr(self, "_forward");
    if (rt::runs_bound(used, self, forward_method_body)) return forward(c, self, X, inverted);
    py::object Z = inverted ? c.g("np").attr("negative")(X) : X;
    return used(Z);
}

py::object inverse_transform(rt::Call& c) {
    py::object self = c["self"];
    py::object np = c.g("np");
    py::object X = checked_input(c, self);
    py::object mode = self.attr("mode");
    pre::Pass pass;
    pass.bound = py::none();
    if (equals(mode, "log10")) {
        pass.f = np.attr("power");
        pass.base = py::float_(10.0);
    } else {
        pass.f = np.attr(equals(mode, "log") ? "exp" : "expm1");
    }
    pass.negate_last = rt::truth(self.attr("inverted"));
    if (py::object out = pre::native_pass(np, X, pass)) return out;
    py::object Z = pass.base ? pass.f(pass.base, X) : pass.f(X);
    return pass.negate_last ? py::object(np.attr("negative")(Z)) : Z;
}

}  // namespace

void exec_logarithm_scaler(py::module_ m) {
    rt::import_from(m, "__future__", {"annotations"});
    rt::import_module(m, "numpy", "np");
    rt::import_from(m, "sklearn.base", {"BaseEstimator", "OneToOneFeatureMixin", "TransformerMixin"});
    rt::import_from(m, "sklearn.utils._param_validation",
                    {"Interval", "Real", "StrOptions", "validate_params"});
    rt::import_from(m, "sklearn.utils.validation", {"check_array", "check_is_fitted"});
    rt::import_from(m, "typing", {"Optional"});

    py::none None;
    py::object init = rt::method(
        m, kClass, "__init__",
        {rt::arg("self"), rt::arg("mode", py::str("log10")).ann(py::str("str")),
         rt::kwonly("inverted", py::bool_(false)).ann(py::str("bool")),
         rt::kwonly("eps", py::float_(0.0)).ann(py::str("float")),
         rt::kwonly("vmin", None).ann(py::str("Optional[float]"))},
        [](rt::Call& c) -> py::object {
            py::object self = c["self"];
            for (const char* name : {"mode", "inverted", "eps", "vmin"}) self.attr(name) = c[name];
            return py::none();
        });
    rt::returns(init, py::str("None"));
    // Each constraint is its own instance, as separate expressions make them.
    auto non_negative = [&] { return real_interval(m, py::float_(0.0), "left"); };
    py::dict constraints;
    constraints["mode"] = rt::list_of({str_options(m, {"log10", "log", "log1p"})});
    constraints["inverted"] = rt::list_of({py::str("boolean")});
    constraints["eps"] = rt::list_of({non_negative()});
    constraints["vmin"] = rt::list_of({non_negative(), None});
    py::object validated_init =
        m.attr("validate_params")(constraints, py::arg("prefer_skip_nested_validation") = true)(init);

    namespace doc = docs::logarithm_scaler;
    py::object fit_method =
        rt::doc(rt::method(m, kClass, "fit", {rt::arg("self"), rt::arg("X"), rt::arg("y", None)}, fit), doc::fit);
    py::object lower = rt::returns(rt::method(m, kClass, "_lower_bound", {rt::arg("self")}, lower_bound),
                                   py::str("Optional[float]"));
    py::object forward_method = rt::returns(
        rt::method(m, kClass, "_forward", {rt::arg("self"), rt::arg("Z").ann(py::str("np.ndarray"))},
                   forward_method_body),
        py::str("np.ndarray"));
    py::object transform_method =
        rt::doc(rt::method(m, kClass, "transform", {rt::arg("self"), rt::arg("X")}, transform), doc::transform);
    py::object inverse = rt::doc(
        rt::method(m, kClass, "inverse_transform", {rt::arg("self"), rt::arg("X")}, inverse_transform),
        doc::inverse_transform);

    py::tuple bases = py::make_tuple(m.attr("OneToOneFeatureMixin"), m.attr("BaseEstimator"),
                                     m.attr("TransformerMixin"));
    build_estimator(m, kClass, bases,
                    {{"__doc__", py::str(doc::LogarithmScaler)},
                     {"_parameter_constraints", constraints},
                     {"__init__", validated_init},
                     {"fit", fit_method},
                     {"_lower_bound", lower},
                     {"_forward", forward_method},
                     {"transform", transform_method},
                     {"inverse_transform", inverse}},
                    MixinTags::Transformer);
}

}  // namespace tavlo
