// tavlo.neural_network._linear_scaling_mlp: scikit-learn's perceptrons with
// hidden-layer widths that shrink linearly towards the number of outputs,
// computed afresh at every fit.
#include "runtime/classes.hpp"
#include "runtime/module.hpp"
#include "runtime/semantics.hpp"
#include "tavlo/modules.hpp"
#include "tavlo/neural_network/_linear_scaling_mlp_docs.hpp"

namespace tavlo {

namespace {

// Widths of the hidden layers: a blend of `n_hidden_layers` equal widths and
// a straight ramp from `hidden_layer_width` to `n_outputs`, rounded half to
// even and floored at 1.  numpy does every step so that the dtypes and the
// rounding are numpy's own (the elements are numpy int64 scalars).
py::object compute_linear_scaled_hidden_sizes(rt::Call& c) {
    py::object np = c.g("np");
    py::object n_layers = c["n_hidden_layers"], width = c["hidden_layer_width"];
    py::object shrink = c["shrink_factor"];
    py::object constant_sizes = np.attr("full")(n_layers, width);
    py::object linear_sizes = np.attr("linspace")(width, c["n_outputs"], py::arg("num") = n_layers);
    // Evaluated in the order (1 - s) * constant, s * linear, then the sum.
    py::object constant_part = (py::int_(1) - shrink) * constant_sizes;
    py::object linear_part = shrink * linear_sizes;
    py::object blend = constant_part + linear_part;
    py::object sizes = np.attr("round")(blend).attr("astype")(rt::builtin("int"));
    return rt::builtin("tuple")(np.attr("maximum")(sizes, py::int_(1)));
}

// Steps 3 and 4 of both fits: the widths from the current options and the
// output count, kept as hidden_layer_sizes (what the base class builds the
// network from) and as the fitted hidden_layer_sizes_.
void set_hidden_sizes(rt::Call& c, py::handle self, py::handle n_outputs) {
    // Looked up in the order of the call's text (C++ leaves the order of
    // argument evaluation open).
    py::object rule = c.g("_compute_linear_scaled_hidden_sizes");
    py::object n_layers = self.attr("n_hidden_layers");
    py::object width = self.attr("hidden_layer_width");
    py::object shrink = self.attr("shrink_factor");
    self.attr("hidden_layer_sizes") =
        rule(py::arg("n_hidden_layers") = n_layers, py::arg("hidden_layer_width") = width,
             py::arg("shrink_factor") = shrink, py::arg("n_outputs") = n_outputs);
    self.attr("hidden_layer_sizes_") = self.attr("hidden_layer_sizes");
}

// super().fit(X, y, *args, **kwargs) from the defining class.
py::object base_fit(rt::Call& c, const rt::ClassCell& cell, py::handle self, py::handle X,
                    py::handle y) {
    py::list args;
    args.append(X);
    args.append(y);
    for (py::handle a : py::tuple(c["args"])) args.append(a);
    return cell.super(self).attr("fit")(*args, **c.kwargs());
}

// The output count of a regressor: the targets as the base class validates
// them (X and y are rebound to the validated pair handed on to its fit).
// The private MLPRegressor._validate_input(X, y, incremental, reset) has the
// same form and result in every scikit-learn from 1.6 to 1.10.
py::object regressor_fit(rt::Call& c, const rt::ClassCell& cell) {
    py::object self = c["self"];
    auto validated = rt::unpack(self.attr("_validate_input")(c["X"], c["y"], py::arg("incremental") = false,
                                                             py::arg("reset") = true),
                                2);
    py::object X = validated[0], y = validated[1];
    py::object n_outputs = rt::truth(rt::eq(y.attr("ndim"), py::int_(1)))
                               ? py::object(py::int_(1))
                               : py::object(y.attr("shape")[py::int_(1)]);
    set_hidden_sizes(c, self, n_outputs);
    return base_fit(c, cell, self, X, y);
}

// The output count of a classifier: one for at most two labels, else one per
// label, or one per column of a two-dimensional target.  The caller's X and
// y go to the base class untouched; it validates them.
py::object classifier_fit(rt::Call& c, const rt::ClassCell& cell) {
    py::object self = c["self"], np = c.g("np"), to_int = rt::builtin("int");
    py::object y_arr = np.attr("asarray")(c["y"]);
    py::object n_outputs;
    if (rt::truth(rt::eq(y_arr.attr("ndim"), py::int_(1)))) {
        py::object n_classes = np.attr("unique")(y_arr).attr("size");
        n_outputs = rt::truth(rt::le(n_classes, py::int_(2))) ? py::object(py::int_(1))
                                                               : to_int(n_classes);
    } else {
        n_outputs = to_int(y_arr.attr("shape")[py::int_(1)]);
    }
    set_hidden_sizes(c, self, n_outputs);
    return base_fit(c, cell, self, c["X"], c["y"]);
}

// The parameters the base class gives meaning to, in signature order after
// `loss` (all keyword-only here).
std::vector<rt::Param> base_params() {
    py::none None;
    return {rt::kwonly("activation", py::str("relu")),
            rt::kwonly("solver", py::str("adam")),
            rt::kwonly("alpha", py::float_(0.0001)),
            rt::kwonly("batch_size", py::str("auto")),
            rt::kwonly("learning_rate", py::str("constant")),
            rt::kwonly("learning_rate_init", py::float_(0.001)),
            rt::kwonly("power_t", py::float_(0.5)),
            rt::kwonly("max_iter", py::int_(200)),
            rt::kwonly("shuffle", py::bool_(true)),
            rt::kwonly("random_state", None),
            rt::kwonly("tol", py::float_(0.0001)),
            rt::kwonly("verbose", py::bool_(false)),
            rt::kwonly("warm_start", py::bool_(false)),
            rt::kwonly("momentum", py::float_(0.9)),
            rt::kwonly("nesterovs_momentum", py::bool_(true)),
            rt::kwonly("early_stopping", py::bool_(false)),
            rt::kwonly("validation_fraction", py::float_(0.1)),
            rt::kwonly("beta_1", py::float_(0.9)),
            rt::kwonly("beta_2", py::float_(0.999)),
            rt::kwonly("epsilon", py::float_(1e-08)),
            rt::kwonly("n_iter_no_change", py::int_(10)),
            rt::kwonly("max_fun", py::int_(15000))};
}

void build_perceptron(py::module_ m, bool regressor) {
    const std::string cls = regressor ? "LinearScalingMLPRegressor" : "LinearScalingMLPClassifier";
    std::vector<rt::Param> own{rt::arg("n_hidden_layers", py::int_(1)),
                               rt::arg("hidden_layer_width", py::int_(100)),
                               rt::arg("shrink_factor", py::float_(1.0))};
    auto stored = std::make_shared<std::vector<rt::Param>>(base_params());

    std::vector<rt::Param> init_params{rt::arg("self")};
    for (const rt::Param& p : own) init_params.push_back(p);
    if (regressor) init_params.push_back(rt::kwonly("loss", py::str("squared_error")));
    for (const rt::Param& p : *stored) init_params.push_back(p);
    py::object init = rt::method(m, cls, "__init__", init_params, [regressor, stored](rt::Call& c) -> py::object {
        py::object self = c["self"];
        for (const char* name : {"n_hidden_layers", "hidden_layer_width", "shrink_factor"})
            self.attr(name) = c[name];
        self.attr("loss") = regressor ? c["loss"] : py::object(py::str("log_loss"));
        self.attr("hidden_layer_sizes") = py::make_tuple(c["hidden_layer_width"]);
        for (const rt::Param& p : *stored) self.attr(p.name.c_str()) = c[p.name.c_str()];
        return py::none();
    });

    namespace doc = docs::linear_scaling_mlp;
    rt::ClassCell cell;
    py::object fit = rt::method(m, cls, "fit",
                                {rt::arg("self"), rt::arg("X"), rt::arg("y"), rt::varpos("args"),
                                 rt::varkw("kwargs")},
                                [regressor, cell](rt::Call& c) {
                                    return regressor ? regressor_fit(c, cell) : classifier_fit(c, cell);
                                });
    rt::doc(fit, doc::perceptron(regressor ? doc::regressor_fit : doc::classifier_fit, false).c_str());
    py::str text(
        doc::perceptron(regressor ? doc::LinearScalingMLPRegressor : doc::LinearScalingMLPClassifier, true));
    py::tuple bases = py::make_tuple(m.attr(regressor ? "MLPRegressor" : "MLPClassifier"));
    rt::build_class(m, cls, bases, {{"__doc__", text}, {"__init__", init}, {"fit", fit}}, cell);
}

}  // namespace

void exec_linear_scaling_mlp(py::module_ m) {
    rt::import_module(m, "numpy", "np");
    rt::import_from(m, "sklearn.neural_network", {"MLPClassifier", "MLPRegressor"});
    py::object int_type = rt::builtin("int"), float_type = rt::builtin("float");
    rt::def(m, "_compute_linear_scaled_hidden_sizes",
            {rt::arg("n_hidden_layers").ann(int_type), rt::arg("hidden_layer_width").ann(int_type),
             rt::arg("shrink_factor").ann(float_type), rt::arg("n_outputs").ann(int_type)},
            compute_linear_scaled_hidden_sizes);
    build_perceptron(m, true);
    build_perceptron(m, false);
}

}  // namespace tavlo
