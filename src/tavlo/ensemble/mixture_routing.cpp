// How MixtureOfExpertsRegressor answers a prediction row: by its most
// confident experts (every expert predicts every row, the n_active smallest
// standard deviations win) or by the experts whose training data lies
// nearest (one joblib task per row).
#include "runtime/semantics.hpp"
#include "tavlo/ensemble/mixture.hpp"
#include "tavlo/ensemble/mixture_kernels.hpp"

namespace tavlo::moe {

namespace {

const std::string kExpertTask = kClass + "._route_confidence.<locals>._predict_expert";
const std::string kPointTask = kClass + "._route_distance.<locals>._predict_point";

// The keywords of an expert's predict: return_std=True, then the caller's.
py::dict predict_keywords(py::handle kwargs) {
    py::dict keywords;
    keywords["return_std"] = true;
    for (auto item : py::reinterpret_borrow<py::dict>(kwargs)) keywords[item.first] = item.second;
    return keywords;
}

// est.predict(X, return_std=True, **kwargs)
py::object expert_answer(py::handle expert, py::handle X, py::handle kwargs) {
    return rt::attr(expert, "predict")(X, **predict_keywords(kwargs));
}

// The confidence task: state (X, kwargs), argument the expert.
py::object predict_expert(rt::Call& c) { return expert_answer(c["est"], c.state(0), c.state(1)); }

py::object expert_task(py::tuple state) {
    return rt::make_closure(py::module_::import(kModule.c_str()), kExpertTask, {rt::arg("est")}, predict_expert,
                            state);
}

// The distance task for row i: state (self, X, kwargs, active_indices,
// all_distances, multi_output).  Returns the row's (mean, std).
py::object predict_point(rt::Call& c) {
    py::object self = c.state(0), X = c.state(1), kwargs = c.state(2), active = c.state(3),
               distances = c.state(4);
    const bool multi_output = rt::truth(c.state(5));
    py::object i = c["i"];
    py::object np = c.g("np");

    py::object experts = rt::attr(self, "estimators_");
    py::list point_experts;
    if (auto numbers = expert_numbers(active, i))
        for (std::int64_t number : *numbers) point_experts.append(experts[py::int_(number)]);
    else
        for (py::handle number : active[i]) point_experts.append(experts[number]);
    // One task per row makes this the hot path: calls through the vectorcall
    // protocol leave no argument tuples behind, and names are looked up
    // interned (see rt::name), so that the tasks leave nothing alive.
    py::object X_i = rt::call_method(py::object(X[i]), rt::name("reshape"), {py::int_(1), py::int_(-1)});
    py::dict keywords = predict_keywords(kwargs);
    py::tuple kwnames(py::len(keywords));
    std::vector<py::handle> kwvalues;
    size_t at = 0;
    for (auto item : keywords) {
        kwnames[at++] = item.first;
        kwvalues.push_back(item.second);
    }
    py::str predict = rt::name("predict");
    py::list answers;
    for (py::handle expert : point_experts) answers.append(rt::call_method(expert, predict, {X_i}, kwnames, kwvalues));
    auto [point_preds, point_stds] = stack_point_answers(np, answers, multi_output);

    py::object pred_std;
    if (rt::truth(rt::eq(rt::attr(self, "aggregation_method"), py::str("mixture"))) && py::len(point_experts) > 1) {
        py::object weights = point_weights(np, distances, active, i, rt::attr(self, "epsilon"));
        pred_std = rt::call_method(self, rt::name("_mixture_aggregation"), {point_preds, point_stds, weights});
    } else {
        pred_std = rt::call_method(self, rt::name("_aggregate_predictions"), {point_preds, point_stds});
    }
    auto pair = rt::unpack(pred_std, 2);
    return py::make_tuple(pair[0][py::int_(0)], pair[1][py::int_(0)]);
}

py::object point_task(py::tuple state) {
    return rt::make_closure(py::module_::import(kModule.c_str()), kPointTask, {rt::arg("i")}, predict_point, state);
}

}  // namespace

py::object route_confidence(rt::Call& c) {
    py::object self = c["self"], X = c["X"], np = c.g("np");
    py::object parallel = c.g("Parallel")(py::arg("n_jobs") = rt::attr(self, "n_jobs"));
    py::object experts = rt::attr(self, "estimators_");
    py::object task = expert_task(py::make_tuple(X, c.kwargs()));
    py::list answers = parallel(rt::builtin("map")(c.g("delayed")(task), experts));
    py::list means, stds;
    for (py::handle answer : answers) {
        means.append(answer[py::int_(0)]);
        stds.append(answer[py::int_(1)]);
    }
    py::object n_active = active_count(self);
    std::optional<Answers> plain = plain_answers(means, stds);
    if (plain && own_aggregation(self)) {
        // The class's own aggregation of plain answers: choice and combination
        // in one pass, without the stacks of the chosen answers.
        const Strategy how = named_strategy(self);
        py::object epsilon = how == Strategy::Simple ? py::object(py::float_(0.0)) : rt::attr(self, "epsilon");
        if (PyFloat_Check(epsilon.ptr()))
            if (auto fused = combine_confident(np, *plain, n_active, how, PyFloat_AS_DOUBLE(epsilon.ptr())))
                return *fused;
        // The strategy itself, as _aggregate_predictions would call it.
        auto [active_preds, active_stds] = select_confident(np, means, stds, n_active);
        std::vector<py::handle> args{active_preds, active_stds};
        if (how == Strategy::Mixture) args.push_back(py::none());
        auto pair = rt::unpack(rt::call_method(self, rt::name(strategy_method(how)), args), 2);
        return py::make_tuple(pair[0], pair[1]);
    }
    auto [active_preds, active_stds] = select_confident(np, means, stds, n_active);
    auto pair = rt::unpack(rt::attr(self, "_aggregate_predictions")(active_preds, active_stds), 2);
    return py::make_tuple(pair[0], pair[1]);
}

py::object route_distance(rt::Call& c) {
    py::object self = c["self"], X = c["X"], np = c.g("np");
    py::object mask = distance_mask(c, self, X);
    py::object all_rows = py::slice(py::none(), py::none(), py::none());
    // The masked copies live only for the distance call.
    py::object distances = c.g("cdist")(X[py::make_tuple(all_rows, mask)],
                                        rt::attr(self, "estimator_centers_")[py::make_tuple(all_rows, mask)]);
    py::object n_active = active_count(self);
    py::object active = rt::attr(np, "argsort")(distances, py::arg("axis") = 1)[py::make_tuple(
        all_rows, py::slice(py::none(), n_active, py::none()))];

    // The probe: row 0's nearest expert decides the output shape.
    py::object probe = rt::attr(self, "estimators_")[active[py::make_tuple(0, 0)]];
    auto example = rt::unpack(expert_answer(probe, X[py::slice(py::int_(0), py::int_(1), py::none())], c.kwargs()), 2);
    const bool multi_output = py::int_(rt::attr(np, "ndim")(example[0])).cast<long>() == 2;
    const py::ssize_t n = py::len(X);
    py::object shape = multi_output ? py::object(py::make_tuple(n, rt::attr(example[0], "shape")[py::int_(1)]))
                                    : py::object(py::int_(n));
    py::object final_preds = rt::attr(np, "zeros")(shape), final_stds = rt::attr(np, "zeros")(shape);

    py::object task = point_task(py::make_tuple(self, X, c.kwargs(), active, distances, py::bool_(multi_output)));
    py::object parallel = c.g("Parallel")(py::arg("n_jobs") = rt::attr(self, "n_jobs"));
    py::object results = parallel(rt::builtin("map")(c.g("delayed")(task), rt::builtin("range")(n)));
    py::ssize_t i = 0;
    for (py::handle result : results) {
        auto pair = rt::unpack(result, 2);
        final_preds[py::int_(i)] = pair[0];
        final_stds[py::int_(i)] = pair[1];
        ++i;
    }
    return py::make_tuple(final_preds, final_stds);
}

void register_routing_closures() {
    rt::register_builder(kModule, kExpertTask, expert_task);
    rt::register_builder(kModule, kPointTask, point_task);
}

}  // namespace tavlo::moe
