// tavlo.ensemble._voting: scikit-learn's voting regressor with the spread of
// the members' predictions, an optional transform of them, and members
// adopted from elsewhere.
#include <optional>
#include <string>
#include <vector>

#include "runtime/classes.hpp"
#include "runtime/module.hpp"
#include "runtime/semantics.hpp"
#include "tavlo/ensemble/_voting_docs.hpp"
#include "tavlo/ensemble/member_predictions.hpp"
#include "tavlo/modules.hpp"

namespace tavlo {

namespace {

// str.format, as an f-string renders its fields.
py::object format(const char* text, py::handle value) {
    // Calls text.format(value), so text holds exactly one {} field, rendered by the value's
    // __format__ with an empty spec.
    return py::str(text).attr("format")(value);
}

// Only subclasses of Exception are rewrapped by the callers below; BaseException-only errors such
// as KeyboardInterrupt pass through untouched.
bool is_exception(py::error_already_set& e) { return e.matches(PyExc_Exception); }

// ---- construction and fitting ----

py::object init(rt::Call& c, const rt::ClassCell& cell) {
    // Forwards the four constructor parameters by keyword to scikit-learn's VotingRegressor,
    // through super() of the class the cell holds.
    cell.super(c["self"])
        .attr("__init__")(py::arg("estimators") = c["estimators"], py::arg("weights") = c["weights"],
                          py::arg("n_jobs") = c["n_jobs"], py::arg("verbose") = c["verbose"]);
    return py::none();
}

py::object fit(rt::Call& c, const rt::ClassCell& cell) {
    py::object self = c["self"], y = c["y"];
    py::object shape = y.attr("shape");
    // n_outputs_ comes from y as given, before any validation: 1 for a 1-D y, else its second
    // dimension, e.g. 3 for shape (100, 3).
    py::object n_outputs = py::len(shape) == 1 ? py::object(py::int_(1))
                                               : py::object(shape[py::int_(1)]);
    // A refused fit must not leave an estimator that looks fitted: the
    // previous value comes back (or none) when the base class raises.
    py::object previous = rt::get_attr(self, "n_outputs_", py::object());
    // Set before the base fit runs, so that fit already sees the new value.
    self.attr("n_outputs_") = n_outputs;
    try {
        return cell.super(self).attr("fit")(c["X"], y, **c.kwargs());
    } catch (py::error_already_set& failed) {
        try {
            // Restores the earlier value, or deletes the attribute when there was none; a failed
            // deletion becomes a C++ exception.
            if (previous) self.attr("n_outputs_") = previous;
            else if (PyObject_DelAttrString(self.ptr(), "n_outputs_") < 0) throw py::error_already_set();
        } catch (py::error_already_set& restoring) {
            // If restoring fails, that error is raised with the fit's error chained as its
            // context, so both stay visible.
            rt::chain_context(restoring, failed);
            throw;
        }
        // Otherwise the base class's own error propagates unchanged.
        throw;
    }
}

// ---- adopting fitted members ----

// Raises the not-fitted error of member `name` when scikit-learn's fitted
// test refuses it.
void require_fitted(rt::Call& c, py::handle name, py::handle member) {
    try {
        c.g("check_is_fitted")(member);
    } catch (py::error_already_set& e) {
        if (!is_exception(e)) throw;
        // A refusal by check_is_fitted becomes a ValueError prefixed with the member's name, e.g.
        // 'Estimator lr is not fitted: '.
        rt::raise_prefixed(PyExc_ValueError, format("Estimator {} is not fitted: ", name), e);
    }
}

py::object assume_fitted(rt::Call& c) {
    py::object self = c["self"];
    // Any Exception raised inside is rewrapped, including the ValueErrors raised here, so an
    // unfitted member reads 'Failed to validate estimators: Estimator lr is not fitted: ...'.
    try {
        // The result is unpacked into two sequences, which zip walks as (name, estimator) pairs.
        auto validated = rt::unpack(self.attr("_validate_estimators")(), 2);
        py::object names = validated[0], clfs = validated[1];
        for (py::handle pair : rt::builtin("zip")(names, clfs)) {
            py::object name = pair[py::int_(0)], clf = pair[py::int_(1)];
            if (!rt::has_attr(clf, "predict"))
                rt::raise(PyExc_ValueError, format("Estimator {} does not have a predict method", name));
            require_fitted(c, name, clf);
        }
        // Written only after every member has passed, so a refused member leaves estimators_ as it
        // was; no member is fitted here.
        self.attr("estimators_") = rt::builtin("list")(clfs);
    } catch (py::error_already_set& e) {
        if (!is_exception(e)) throw;
        rt::raise_prefixed(PyExc_ValueError, py::str("Failed to validate estimators: "), e);
    }
    return self;
}

py::object add_models(rt::Call& c) {
    py::object self = c["self"], estimators = c["estimators"];
    // Every new pair is checked before anything changes: a list is required, each item must unpack
    // into two, each name must be a str, and each estimator must pass is_regressor.
    if (!PyList_Check(estimators.ptr())) rt::raise(PyExc_ValueError, "estimators must be a list");
    for (py::handle item : estimators) {
        auto pair = rt::unpack(item, 2);
        py::object name = pair[0], estimator = pair[1];
        if (!PyUnicode_Check(name.ptr()))
            rt::raise(PyExc_ValueError, format("Estimator name must be a string, got {}",
                                               py::type::handle_of(name)));
        if (!rt::truth(c.g("is_regressor")(estimator)))
            rt::raise(PyExc_ValueError, format("Estimator {} is not a regressor", name));
    }
    py::object members = self.attr("estimators");
    const bool is_list = PyList_Check(members.ptr());
    const py::ssize_t before = is_list ? PyList_GET_SIZE(members.ptr()) : 0;
    // The pairs are appended to the estimators list in place, so that same list object grows; when
    // it is not a list, both sizes stay 0 and no rollback is attempted.
    members.attr("extend")(estimators);
    const py::ssize_t after = is_list ? PyList_GET_SIZE(members.ptr()) : 0;
    try {
        // Adoption runs over the whole enlarged list, through self, so an override is used.
        self.attr("assume_fitted")();
    } catch (py::error_already_set&) {
        // A refused list goes back to what the caller had.
        if (is_list && PyList_GET_SIZE(members.ptr()) == after &&
            PyList_SetSlice(members.ptr(), before, after, nullptr) < 0)
            throw py::error_already_set();
        throw;
    }
    return self;
}

// ---- predictions and their statistics ----

// The weights a prediction uses (the base class's `_weights_not_none`),
// once their count passed the test of the base class's fit: that property
// pairs them with the members one by one, so a longer list would be cut
// without a word and a shorter one fail inside numpy.
py::object prediction_weights(py::handle self) {
    // The counts compare against the declared estimators parameter, not estimators_; three weights
    // for two estimators give 'got 3 weights, 2 estimators'.
    py::object weights = self.attr("weights");
    if (!weights.is_none()) {
        const py::ssize_t given = py::len(weights), pairs = py::len(self.attr("estimators"));
        if (given != pairs)
            rt::raise(PyExc_ValueError,
                      "Number of `estimators` and weights must be equal; got " + std::to_string(given) +
                          " weights, " + std::to_string(pairs) + " estimators");
    }
    return self.attr("_weights_not_none");
}

// `return_std` values whose truth can be asked at any point: asking it
// runs no code of the caller's and cannot fail.
bool plain_flag(py::handle v) {
    // Any other object, such as numpy.bool_ or an int subclass, takes the numpy formulation.
    return v.is_none() || PyBool_Check(v.ptr()) || PyLong_CheckExact(v.ptr());
}

py::object compute_weighted_statistics(rt::Call& c) {
    py::object self = c["self"], predictions = c["predictions"], return_std = c["return_std"];
    py::object np = c.g("np");
    py::object weights = prediction_weights(self);
    // The native statistics may return an empty handle; the numpy formulation below then runs.
    if (plain_flag(return_std))
        if (py::object done = voting::weighted_statistics(np, predictions, weights,
                                                          rt::truth(return_std)))
            return done;
    // Axis 1 is the members' axis of the (rows, members[, outputs]) layout; with weights None this
    // is the plain mean.
    py::object mean = np.attr("average")(predictions, py::arg("axis") = 1, py::arg("weights") = weights);
    // For a flag that is not plain, the truth test happens only here, after the mean.
    if (!rt::truth(return_std)) return mean;
    py::object variance;
    if (weights.is_none()) {
        // Unweighted case: np.var gives the population variance (ddof 0).
        variance = np.attr("var")(predictions, py::arg("axis") = 1);
    } else {
        py::object all = rt::builtin("slice")(py::none()), newaxis = np.attr("newaxis");
        // Shapes the mean to broadcast along the members' axis: mean[:, newaxis] with shape (rows,
        // 1) for 2-D predictions, and mean[:, newaxis, :] with shape (rows, 1, outputs) for 3-D.
        py::object index = py::len(predictions.attr("shape")) == 2
                               ? py::object(py::make_tuple(all, newaxis))
                               : py::object(py::make_tuple(all, newaxis, all));
        py::object deviation = predictions - py::object(mean[index]);
        // deviation ** 2 through the number protocol, as Python evaluates it.
        PyObject* squared = PyNumber_Power(deviation.ptr(), py::int_(2).ptr(), Py_None);
        if (!squared) throw py::error_already_set();
        // Weighted population variance, normalised by np.average. A row [1, 3] with weights [1, 3]
        // has mean 2.5 and squared deviations [2.25, 0.25], so the variance is (2.25 + 0.75) / 4 =
        // 0.75 and the std is about 0.866.
        variance = np.attr("average")(py::reinterpret_steal<py::object>(squared), py::arg("axis") = 1,
                                      py::arg("weights") = weights);
    }
    return py::make_tuple(mean, np.attr("sqrt")(variance));
}

// Every member's prediction for the validated rows (c["X"]), in order.
std::vector<py::object> member_answers(rt::Call& c, py::handle self) {
    // Refuses an unfitted self, validates X to a float dtype, and asks each member of estimators_
    // with the same keyword arguments.
    c.g("check_is_fitted")(self);
    py::object X = c.g("check_array")(c["X"], py::arg("dtype") = c.g("FLOAT_DTYPES"));
    py::dict params = c.kwargs();
    std::vector<py::object> answers;
    for (py::handle member : self.attr("estimators_"))
        answers.push_back(member.attr("predict")(X, **params));
    if (answers.empty()) throw py::index_error("list index out of range");  // as answers[0] would
    return answers;
}

// The answers side by side: (rows, members[, outputs]).
py::object stack(rt::Call& c, const std::vector<py::object>& answers) {
    // Native stacking when the answers allow it; otherwise numpy, which judges the layout by the
    // first answer's ndim alone.
    if (std::optional<voting::Answers> native = voting::native_answers(answers))
        return voting::stack_answers(*native);
    py::list preds_list;
    for (const py::object& p : answers) preds_list.append(p);
    py::object np = c.g("np");
    py::object ndim = np.attr("asarray")(answers[0]).attr("ndim");
    // 1-D answers are stacked as columns; three answers of shape (100,) give (100, 3).
    if (ndim.equal(py::int_(1))) return np.attr("stack")(preds_list, py::arg("axis") = 1);
    if (ndim.equal(py::int_(2))) {
        py::object stacked = np.attr("stack")(preds_list, py::arg("axis") = 0);
        // 2-D answers are stacked to (members, rows, outputs) and then transposed; three (100, 2)
        // answers go from (3, 100, 2) to (100, 3, 2).
        return np.attr("transpose")(stacked, py::make_tuple(1, 0, 2));
    }
    // Any other ndim, 0 or above 2, is refused.
    rt::raise(PyExc_ValueError, "Unsupported estimator prediction shape; expected 1D or 2D predictions");
}

py::object predict_raw(rt::Call& c) { return stack(c, member_answers(c, c["self"])); }

// predict without scale_func where this class's own predict_raw and
// statistics run: the statistics read the members' answers where they
// are, and the stack is made only when the numpy formulation needs it.
py::object predict_own_steps(rt::Call& c, py::handle weights) {
    py::object self = c["self"], return_std = c["return_std"];
    std::vector<py::object> answers = member_answers(c, self);
    std::optional<voting::Answers> native = voting::native_answers(answers);
    // Without native answers, the stack goes to the statistics method as looked up on self.
    if (!native)
        return self.attr("_compute_weighted_statistics")(stack(c, answers),
                                                         py::arg("return_std") = return_std);
    py::object statistics = self.attr("_compute_weighted_statistics");
    // The shortcut straight from the answers is taken only when _compute_weighted_statistics is
    // this class's own and the flag is plain, so an override always receives the stacked array.
    // answer_statistics may still return an empty handle.
    if (rt::runs_bound(statistics, self, compute_weighted_statistics) && plain_flag(return_std))
        if (py::object done = voting::answer_statistics(c.g("np"), *native, weights,
                                                        rt::truth(return_std)))
            return done;
    // Fallback: stack natively and call the statistics bound on self.
    return statistics(voting::stack_answers(*native), py::arg("return_std") = return_std);
}

py::object predict(rt::Call& c) {
    py::object self = c["self"], scale_func = c["scale_func"];
    // A count the statistics would refuse is refused before any member predicts.
    py::object weights = prediction_weights(self);
    py::object raw = self.attr("predict_raw");
    // predict_raw is looked up on self, so a subclass version is honoured; only this class's own,
    // with no scale_func, takes the direct path.
    if (scale_func.is_none() && rt::runs_bound(raw, self, predict_raw))
        return predict_own_steps(c, weights);
    py::object predictions = raw(c["X"], **c.kwargs());
    if (!scale_func.is_none()) {
        // scale_func is tested for callability only after predict_raw has run.
        if (!PyCallable_Check(scale_func.ptr()))
            rt::raise(PyExc_ValueError, "scale_func must be callable");
        try {
            predictions = scale_func(predictions);
        } catch (py::error_already_set& e) {
            if (!is_exception(e)) throw;
            // An Exception from scale_func becomes a ValueError starting 'scale_func failed: '.
            rt::raise_prefixed(PyExc_ValueError, py::str("scale_func failed: "), e);
        }
    }
    return self.attr("_compute_weighted_statistics")(predictions,
                                                     py::arg("return_std") = c["return_std"]);
}

}  // namespace

void exec_voting(py::module_ m) {
    rt::import_from(m, "numbers", {"Real"});
    rt::import_from(m, "typing", {"Callable", "List", "Optional", "Tuple", "Union"});
    rt::import_module(m, "numpy", "np");
    rt::import_from(m, "sklearn.base", {"is_regressor"});
    // Binding sklearn's VotingRegressor as _BaseVotingRegressor leaves the name VotingRegressor
    // for the class built here.
    rt::import_from(m, "sklearn.ensemble", {"VotingRegressor as _BaseVotingRegressor"});
    rt::import_from(m, "sklearn.utils._param_validation", {"validate_params"});
    rt::import_from(m, "sklearn.utils.validation", {"FLOAT_DTYPES", "check_array", "check_is_fitted"});

    // The declared types, as the typing objects they evaluate to.
    py::object List = m.attr("List"), Tuple = m.attr("Tuple"), Optional = m.attr("Optional"),
               Union = m.attr("Union"), Callable = m.attr("Callable");
    py::object ndarray = m.attr("np").attr("ndarray");
    py::object boolean = rt::builtin("bool");
    // List[Tuple[str, object]], the (name, estimator) pairs.
    py::object member_list = List[Tuple[py::make_tuple(rt::builtin("str"), rt::builtin("object"))]];
    py::object weights_type = Optional[Union[py::make_tuple(List[m.attr("Real")], ndarray)]];
    py::object rows_type = Union[py::make_tuple(ndarray, List)];
    py::object statistics_type = Union[py::make_tuple(ndarray, Tuple[py::make_tuple(ndarray, ndarray)])];
    // Optional[Callable[[ndarray], ndarray]], the annotation of scale_func.
    py::object scale_type = Optional[Callable[py::make_tuple(rt::list_of({ndarray}), ndarray)]];
    py::str self_type("VotingRegressor");  // a forward reference, kept as text

    const std::string cls = "VotingRegressor";
    // The init and fit lambdas copy the cell before build_class receives it, so the class given
    // there must be seen through those copies for cell.super to work.
    rt::ClassCell cell;
    py::none None;

    // scikit-learn constraint specs: estimators a list, weights array-like or None, n_jobs None or
    // int, verbose a boolean.
    py::dict constraints;
    constraints["estimators"] = rt::list_of({rt::builtin("list")});
    constraints["weights"] = rt::list_of({py::str("array-like"), None});
    constraints["n_jobs"] = rt::list_of({None, rt::builtin("int")});
    constraints["verbose"] = rt::list_of({py::str("boolean")});
    // weights, n_jobs and verbose are keyword-only, as in the base class's constructor.
    py::object init_fn = rt::method(
        m, cls, "__init__",
        {rt::arg("self"), rt::arg("estimators").ann(member_list),
         rt::kwonly("weights", None).ann(weights_type),
         rt::kwonly("n_jobs", None).ann(Optional[rt::builtin("int")]),
         rt::kwonly("verbose", py::bool_(false)).ann(boolean)},
        [cell](rt::Call& c) { return init(c, cell); });
    // The wrapped constructor checks the constraints each time an instance is made;
    // prefer_skip_nested_validation=False keeps the checks of nested calls on.
    py::object validated_init = m.attr("validate_params")(
        constraints, py::arg("prefer_skip_nested_validation") = false)(init_fn);

    py::object fit_fn = rt::doc(
        rt::method(m, cls, "fit", {rt::arg("self"), rt::arg("X"), rt::arg("y"), rt::varkw("fit_params")},
                   [cell](rt::Call& c) { return fit(c, cell); }),
        docs::voting::fit);
    py::object assume_fitted_fn = rt::doc(
        rt::returns(rt::method(m, cls, "assume_fitted", {rt::arg("self")}, assume_fitted), self_type),
        docs::voting::assume_fitted);
    py::object add_models_fn = rt::doc(
        rt::returns(rt::method(m, cls, "add_models",
                               {rt::arg("self"), rt::arg("estimators").ann(member_list)}, add_models),
                    self_type),
        docs::voting::add_models);
    // No docstring; the return annotation covers both the mean alone and the (mean, std) pair.
    py::object statistics_fn = rt::returns(
        rt::method(m, cls, "_compute_weighted_statistics",
                   {rt::arg("self"), rt::arg("predictions").ann(ndarray),
                    rt::arg("return_std", py::bool_(false)).ann(boolean)},
                   compute_weighted_statistics),
        statistics_type);
    py::object predict_raw_fn = rt::doc(
        rt::returns(rt::method(m, cls, "predict_raw",
                               {rt::arg("self"), rt::arg("X").ann(rows_type), rt::varkw("predict_params")},
                               predict_raw),
                    ndarray),
        docs::voting::predict_raw);
    py::object predict_fn = rt::doc(
        rt::returns(rt::method(m, cls, "predict",
                               {rt::arg("self"), rt::arg("X").ann(rows_type),
                                rt::arg("return_std", py::bool_(false)).ann(boolean),
                                rt::arg("scale_func", None).ann(scale_type), rt::varkw("predict_params")},
                               predict),
                    statistics_type),
        docs::voting::predict);

    // The only base is scikit-learn's VotingRegressor, and the cell passed last is the one the
    // lambdas captured.
    rt::build_class(m, cls, py::make_tuple(m.attr("_BaseVotingRegressor")),
                    {{"__doc__", py::str(docs::voting::VotingRegressor)},
                     {"__init__", validated_init},
                     {"fit", fit_fn},
                     {"assume_fitted", assume_fitted_fn},
                     {"add_models", add_models_fn},
                     {"_compute_weighted_statistics", statistics_fn},
                     {"predict_raw", predict_raw_fn},
                     {"predict", predict_fn}},
                    cell);
}

}  // namespace tavlo
