// The two ways MixtureOfExpertsRegressor draws its experts' training sets
// (uniform bootstrap, or towards k-means clusters) and the expert-fitting
// task both use.  Every draw is made on random_state_ in the calling thread
// before joblib starts, so n_jobs never changes the experts.
#include "runtime/semantics.hpp"
#include "tavlo/ensemble/mixture.hpp"
#include "tavlo/ensemble/mixture_kernels.hpp"

namespace tavlo::moe {

namespace {

const std::string kRandomTask = kClass + "._fit_random_split.<locals>._fit_single_expert_random";
const std::string kKMeansTask = kClass + "._fit_kmeans_split.<locals>._fit_single_expert_kmeans";

// Fits a clone of the estimator on one expert sample; returns (expert,
// centre, indices).  A failure of clone, fit or the centre becomes
// "Expert failed to fit: ...", with the failure as its context.
py::object fit_single_expert(rt::Call& c) {
    py::object self = c.state(0);
    auto data = rt::unpack(c["expert_data"], 3);
    py::object expert, center;
    try {
        expert = c.g("clone")(rt::attr(self, "estimator"));
        rt::attr(expert, "fit")(data[0], data[1]);
        center = rt::attr(c.g("np"), "mean")(data[0], py::arg("axis") = 0);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        rt::raise_in_handler(PyExc_RuntimeError, "Expert failed to fit: " + rt::str(e.value()), e);
    }
    return py::make_tuple(expert, center, data[2]);
}

py::object random_task(py::tuple state) {
    py::module_ m = py::module_::import(kModule.c_str());
    return rt::make_closure(m, kRandomTask, {rt::arg("expert_data")}, fit_single_expert, state);
}

py::object kmeans_task(py::tuple state) {
    py::module_ m = py::module_::import(kModule.c_str());
    return rt::make_closure(m, kKMeansTask, {rt::arg("expert_data")}, fit_single_expert, state);
}

// One expert sample per row-index array: (X[idx], y[idx], idx).
py::tuple expert_sample(py::handle X, py::handle y, py::object indices) {
    return py::make_tuple(X[indices], y[indices], indices);
}

// Runs the tasks and records experts, centres and (when asked) indices in
// task order.
void fit_and_record(rt::Call& c, py::handle self, py::object task, py::list sampled, py::object parallel) {
    py::object results = parallel(rt::builtin("map")(c.g("delayed")(task), sampled));
    py::object centers = rt::attr(self, "estimator_centers_");
    py::ssize_t i = 0;
    for (py::handle result : results) {
        auto parts = rt::unpack(result, 3);
        rt::attr(rt::attr(self, "estimators_"), "append")(parts[0]);
        centers[py::int_(i)] = parts[1];
        if (rt::truth(rt::attr(self, "copy_X_y_train")))
            rt::attr(rt::attr(self, "estimator_train_indices_"), "append")(parts[2]);
        ++i;
    }
}

py::object zero_centers(rt::Call& c, py::handle self, py::handle X) {
    py::object shape = py::make_tuple(rt::attr(self, "n_estimators"), rt::attr(X, "shape")[py::int_(1)]);
    return rt::attr(c.g("np"), "zeros")(shape);
}

}  // namespace

py::object fit_random_split(rt::Call& c) {
    py::object self = c["self"], X = c["X"], y = c["y"];
    py::object n_samples_abs = rt::attr(self, "_get_n_samples")(X);
    self.attr("estimator_centers_") = zero_centers(c, self, X);
    py::list sampled;
    py::object rows = py::int_(py::len(X));
    for (py::handle i : rt::builtin("range")(rt::attr(self, "n_estimators"))) {
        (void)i;
        py::object indices = rt::attr(rt::attr(self, "random_state_"), "choice")(
            rows, py::arg("size") = n_samples_abs, py::arg("replace") = true);
        sampled.append(expert_sample(X, y, indices));
    }
    py::object parallel =
        c.g("Parallel")(py::arg("n_jobs") = rt::attr(self, "n_jobs"), py::arg("backend") = "threading");
    fit_and_record(c, self, random_task(py::make_tuple(self)), sampled, parallel);
    return py::none();
}

py::object fit_kmeans_split(rt::Call& c) {
    py::object self = c["self"], X = c["X"], y = c["y"], np = c.g("np");
    py::object X_masked;
    try {
        X_masked = X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), distance_mask(c, self, X))];
        py::object kmeans = c.g("KMeans")(py::arg("n_clusters") = rt::attr(self, "n_clusters"),
                                          py::arg("random_state") = rt::attr(self, "random_state_"),
                                          py::arg("n_init") = "auto");
        self.attr("kmeans_") = rt::attr(kmeans, "fit")(X_masked);
        self.attr("cluster_centers_masked_") = rt::attr(rt::attr(self, "kmeans_"), "cluster_centers_");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        rt::raise_in_handler(PyExc_RuntimeError, "K-means clustering failed: " + rt::str(e.value()), e);
    }
    self.attr("target_clusters_") = rt::attr(rt::attr(self, "random_state_"), "choice")(
        rt::attr(self, "n_clusters"), rt::attr(self, "n_estimators"));
    self.attr("estimator_centers_") = zero_centers(c, self, X);
    py::object n_samples_abs = rt::attr(self, "_get_n_samples")(X);
    // Column c: each row's draw probability for an expert targeting cluster
    // c.  The distance table lives only for this step.
    py::object weights = inverse_distance_columns(
        np, c.g("cdist")(X_masked, rt::attr(self, "cluster_centers_masked_")),
        rt::attr(self, "epsilon"));

    py::list sampled;
    py::object rows = py::int_(py::len(X));
    py::object all_rows = py::slice(py::none(), py::none(), py::none());
    py::object targets = rt::attr(self, "target_clusters_");
    for (py::handle i : rt::builtin("range")(rt::attr(self, "n_estimators"))) {
        py::object target = targets[i];
        py::object indices = rt::attr(rt::attr(self, "random_state_"), "choice")(
            rows, py::arg("size") = n_samples_abs, py::arg("replace") = true,
            py::arg("p") = weights[py::make_tuple(all_rows, target)]);
        sampled.append(expert_sample(X, y, indices));
    }
    py::object parallel = c.g("Parallel")(py::arg("n_jobs") = rt::attr(self, "n_jobs"));
    fit_and_record(c, self, kmeans_task(py::make_tuple(self)), sampled, parallel);
    return py::none();
}

void register_split_closures() {
    rt::register_builder(kModule, kRandomTask, random_task);
    rt::register_builder(kModule, kKMeansTask, kmeans_task);
}

}  // namespace tavlo::moe
