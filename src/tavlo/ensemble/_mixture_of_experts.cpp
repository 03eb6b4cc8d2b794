// tavlo.ensemble._mixture_of_experts: the mixture-of-experts regressor's
// frame (constructor, fit with its parameter tests, predict, sample size).
#include "runtime/classes.hpp"
#include "runtime/module.hpp"
#include "runtime/semantics.hpp"
#include "tavlo/ensemble/_mixture_of_experts_docs.hpp"
#include "tavlo/ensemble/mixture.hpp"
#include "tavlo/estimator.hpp"
#include "tavlo/modules.hpp"

namespace tavlo {

namespace moe {

// Renders value as builtin format(value, "") does, which is the text an f-string field without a
// format spec gives; predict uses it for the unknown-routing message.
std::string formatted(py::handle value) {
    return py::str(rt::builtin("format")(value, "")).cast<std::string>();
}

// Reads n_active from self at each call and raises ValueError for zero or a negative value, with
// the same %d message as test_parameters; any other value is returned unchanged, including one
// above n_estimators.
py::object active_count(py::handle self) {
    py::object n_active = rt::attr(self, "n_active");
    if (rt::truth(rt::le(n_active, py::int_(0))))
        rt::raise(PyExc_ValueError, rt::percent(py::str("n_active must be positive, got %d"), n_active));
    return n_active;
}

py::object distance_mask(rt::Call& c, py::handle self, py::handle X) {
    // The fitted distance_cols_ wins whenever that attribute exists. The test is on the handle,
    // not on Python truth, so a stored falsy value is still returned; without it the mask is
    // rebuilt from distance_cols against X's column count.
    if (py::object fitted = rt::get_attr(self, "distance_cols_", py::object())) return fitted;
    py::object np = c.g("np"), bool_t = rt::builtin("bool");
    py::object n_columns = rt::attr(X, "shape")[py::int_(1)];
    py::object cols = rt::get_attr(self, "distance_cols", py::none());
    // None selects every column, e.g. np.ones(4, dtype=bool) for four columns.
    if (cols.is_none()) return rt::attr(np, "ones")(n_columns, py::arg("dtype") = bool_t);
    py::object mask = rt::attr(np, "asarray")(cols, py::arg("dtype") = bool_t);
    // Unlike fit, which raises on a length mismatch, a mask of the wrong length is replaced here
    // by the all-true mask; an all-false mask of the right length is returned as it is.
    if (rt::truth(rt::ne(rt::attr(mask, "shape")[py::int_(0)], n_columns)))
        mask = rt::attr(np, "ones")(n_columns, py::arg("dtype") = bool_t);
    return mask;
}

}  // namespace moe

namespace {

// Constructor parameters, in the order init_params lists them after self. __init__ copies each
// c[name] onto self under the same name, which is how scikit-learn's get_params and clone read
// them back, so every name here must also be a parameter there.
const char* const kParams[] = {"estimator",     "n_estimators", "split",          "sampling_factor",
                               "n_clusters",    "random_state", "routing",        "n_active",
                               "aggregation_method", "copy_X_y_train", "epsilon", "n_jobs",
                               "distance_cols"};

// Never returns: raises ValueError with format % values, so values is one object for a single
// placeholder or a tuple for several.
[[noreturn]] void fail(const char* format, py::handle values) {
    rt::raise(PyExc_ValueError, rt::percent(py::str(format), values));
}

// Python's value <= 0, so ints and floats alike fail at zero: sampling_factor=0.0 is refused and
// 0.5 passes.
bool not_positive(py::handle value) { return rt::truth(rt::le(value, py::int_(0))); }

// Membership is tested by Python equality against a tuple of str, so a value of another type is
// simply not found and is then reported by the caller.
bool one_of(py::handle value, std::initializer_list<const char*> options) {
    py::tuple t(options.size());
    size_t i = 0;
    for (const char* o : options) t[i++] = py::str(o);
    return t.contains(value);
}

// The parameter tests, in table order; nothing is written before they pass.
void test_parameters(py::handle self, py::handle n_samples) {
    // Only None is refused here; any other object passes this test.
    if (rt::attr(self, "estimator").is_none()) rt::raise(PyExc_ValueError, "estimator must be provided");
    if (not_positive(rt::attr(self, "n_estimators")))
        fail("n_estimators must be positive, got %d", rt::attr(self, "n_estimators"));
    if (not_positive(rt::attr(self, "n_active"))) fail("n_active must be positive, got %d", rt::attr(self, "n_active"));
    // Reached only when both counts are positive; n_active=3 with n_estimators=2 gives 'got 3 >
    // 2'.
    if (rt::truth(rt::gt(rt::attr(self, "n_active"), rt::attr(self, "n_estimators"))))
        fail("n_active cannot exceed n_estimators, got %d > %d",
             py::make_tuple(rt::attr(self, "n_active"), rt::attr(self, "n_estimators")));
    if (!one_of(rt::attr(self, "split"), {"random", "kmeans"}))
        fail("split must be 'random' or 'kmeans', got %s", rt::attr(self, "split"));
    if (!one_of(rt::attr(self, "routing"), {"confidence", "distance"}))
        fail("routing must be 'confidence' or 'distance', got %s", rt::attr(self, "routing"));
    if (!one_of(rt::attr(self, "aggregation_method"), {"mixture", "inverse_variance", "simple"}))
        fail("aggregation_method must be 'mixture', 'inverse_variance', or 'simple', got %s",
             rt::attr(self, "aggregation_method"));
    if (not_positive(rt::attr(self, "sampling_factor")))
        fail("sampling_factor must be positive, got %f", rt::attr(self, "sampling_factor"));
    if (not_positive(rt::attr(self, "n_clusters")))
        fail("n_clusters must be positive, got %d", rt::attr(self, "n_clusters"));
    if (not_positive(rt::attr(self, "epsilon"))) fail("epsilon must be positive, got %f", rt::attr(self, "epsilon"));
    // n_clusters is compared with the validated row count only for k-means splitting; with
    // split='random', n_clusters=500 on 100 rows passes.
    if (rt::truth(rt::eq(rt::attr(self, "split"), py::str("kmeans"))) &&
        rt::truth(rt::gt(rt::attr(self, "n_clusters"), n_samples)))
        fail("n_clusters (%d) cannot exceed number of samples (%d)",
             py::make_tuple(rt::attr(self, "n_clusters"), n_samples));
}

py::object fit(rt::Call& c) {
    py::object self = c["self"], np = c.g("np");
    // With multi_output=True, check_X_y accepts a 2-D y, and it converts X to a float dtype; its
    // result is unpacked into exactly two values.
    auto checked = rt::unpack(c.g("check_X_y")(c["X"], c["y"], py::arg("dtype") = c.g("FLOAT_DTYPES"),
                                               py::arg("multi_output") = true),
                              2);
    py::object X = checked[0], y = checked[1];
    py::object n_samples = rt::attr(X, "shape")[py::int_(0)], n_features = rt::attr(X, "shape")[py::int_(1)];
    // Every parameter test runs before any fit attribute is stored on self.
    test_parameters(self, n_samples);

    // One generator per fit: an int seed yields a fresh RandomState, while a given RandomState
    // instance is stored and advanced as it is.
    self.attr("random_state_") = c.g("check_random_state")(rt::attr(self, "random_state"));
    if (rt::truth(rt::attr(self, "copy_X_y_train"))) {
        self.attr("X_train_") = rt::attr(X, "copy")();
        self.attr("y_train_") = rt::attr(y, "copy")();
        // The per-expert index list starts empty at each fit that keeps copies.
        self.attr("estimator_train_indices_") = py::list();
    }

    py::object bool_t = rt::builtin("bool");
    py::object cols = rt::attr(self, "distance_cols");
    if (cols.is_none()) {
        // With no mask given, every feature column is used.
        self.attr("distance_cols_") = rt::attr(np, "ones")(n_features, py::arg("dtype") = bool_t);
    } else {
        py::object mask = rt::attr(np, "asarray")(cols, py::arg("dtype") = bool_t);
        py::object length = rt::attr(mask, "shape")[py::int_(0)];
        // Here, unlike distance_mask, a wrong length is an error; a 3-long mask for 4 features
        // gives 'n_features (4), got 3'.
        if (rt::truth(rt::ne(length, n_features)))
            fail("distance_cols mask length must equal n_features (%d), got %d", py::make_tuple(n_features, length));
        // np.any over the mask refuses a mask that selects no column.
        if (!rt::truth(rt::attr(np, "any")(mask)))
            rt::raise(PyExc_ValueError, "distance_cols must select at least one column");
        self.attr("distance_cols_") = mask;
    }

    // Reset before the split method runs, so a split that raises leaves an empty list, which
    // predict treats as not fitted.
    self.attr("estimators_") = py::list();
    // The split methods are looked up on self, so a subclass override is used; test_parameters has
    // already limited split to these two values.
    if (rt::truth(rt::eq(rt::attr(self, "split"), py::str("random"))))
        rt::attr(self, "_fit_random_split")(X, y);
    else if (rt::truth(rt::eq(rt::attr(self, "split"), py::str("kmeans"))))
        rt::attr(self, "_fit_kmeans_split")(X, y);
    return self;
}

// The size of every expert's sample: rows / n_estimators * sampling_factor,
// rounded half to even, at least 1.
py::object get_n_samples(rt::Call& c) {
    py::object self = c["self"];
    py::object rows = rt::attr(c["X"], "shape")[py::int_(0)];
    // Division of py::object values is Python true division. 200 rows, 4 experts and factor 2.0
    // give 50.0 * 2.0 = 100.0, hence 100. 10 rows, 4 experts and factor 1.0 give 2.5, which
    // round() takes to 2. 3 rows with 10 experts give 0.3, which rounds to 0 and is lifted to 1 by
    // max.
    py::object value = rows / rt::attr(self, "n_estimators") * rt::attr(self, "sampling_factor");
    // The size is stored as n_samples_ and then read back for the return value.
    self.attr("n_samples_") = rt::builtin("max")(1, rt::builtin("round")(value));
    return rt::attr(self, "n_samples_");
}

py::object predict(rt::Call& c) {
    py::object self = c["self"];
    // check_is_fitted raises NotFittedError when estimators_ is absent; an empty list passes it,
    // hence the length test below.
    c.g("check_is_fitted")(self, rt::list_of({py::str("estimators_")}));
    // A fit that failed in its split leaves the empty list: no experts, no answer.
    if (py::len(rt::attr(self, "estimators_")) == 0) {
        py::object not_fitted = py::module_::import("sklearn.exceptions").attr("NotFittedError");
        rt::raise(not_fitted.ptr(),
                  "This " + py::str(rt::attr(rt::attr(self, "__class__"), "__name__")).cast<std::string>() +
                      " instance is not fitted yet: it has no experts (its last fit failed). Call "
                      "'fit' with appropriate arguments before using this estimator.");
    }
    // Prediction rows are validated to a float dtype, like the training rows.
    py::object X = c.g("check_array")(c["X"], py::arg("dtype") = c.g("FLOAT_DTYPES"));
    py::dict kwargs = c.kwargs();
    py::object result;
    // routing is read from self at each call and is not retested against the fit-time rules, so a
    // value set after fit that is neither option reaches the ValueError below.
    if (rt::truth(rt::eq(rt::attr(self, "routing"), py::str("confidence"))))
        result = rt::attr(self, "_route_confidence")(X, **kwargs);
    else if (rt::truth(rt::eq(rt::attr(self, "routing"), py::str("distance"))))
        result = rt::attr(self, "_route_distance")(X, **kwargs);
    else
        rt::raise(PyExc_ValueError, "Unknown routing strategy: " + moe::formatted(rt::attr(self, "routing")));
    // Each routing method must return a (mean, std) pair; the std is dropped unless return_std is
    // true.
    auto pair = rt::unpack(result, 2);
    if (rt::truth(c["return_std"])) return py::make_tuple(pair[0], pair[1]);
    return pair[0];
}

}  // namespace

// Binds the imports as module globals, where the methods look them up through c.g (np, check_X_y,
// FLOAT_DTYPES and the rest); only then is the class built.
void exec_mixture_of_experts(py::module_ m) {
    rt::import_module(m, "numpy", "np");
    rt::import_from(m, "joblib", {"Parallel", "delayed"});
    rt::import_from(m, "scipy.spatial.distance", {"cdist"});
    rt::import_from(m, "sklearn.base", {"BaseEstimator", "RegressorMixin", "clone"});
    rt::import_from(m, "sklearn.cluster", {"KMeans"});
    rt::import_from(m, "sklearn.utils", {"check_array", "check_random_state", "check_X_y"});
    rt::import_from(m, "sklearn.utils.validation", {"FLOAT_DTYPES", "check_is_fitted"});

    const std::string& cls = moe::kClass;
    py::none None;
    // The __init__ signature, with the defaults the class docstring lists; its names must match
    // kParams.
    std::vector<rt::Param> init_params{
        rt::arg("self"),
        rt::arg("estimator", None),
        rt::arg("n_estimators", py::int_(10)),
        rt::arg("split", py::str("kmeans")),
        rt::arg("sampling_factor", py::float_(2.0)),
        rt::arg("n_clusters", py::int_(5)),
        rt::arg("random_state", None),
        rt::arg("routing", py::str("confidence")),
        rt::arg("n_active", py::int_(2)),
        rt::arg("aggregation_method", py::str("mixture")),
        rt::arg("copy_X_y_train", py::bool_(true)),
        rt::arg("epsilon", py::float_(1e-09)),
        rt::arg("n_jobs", None),
        rt::arg("distance_cols", None),
    };
    // Prepends self to each method's parameters and pairs the name with the built method, ready to
    // go into members.
    auto method = [&](const char* name, std::vector<rt::Param> params, rt::Body body) {
        params.insert(params.begin(), rt::arg("self"));
        return std::make_pair(std::string(name), rt::method(m, cls, name, std::move(params), std::move(body)));
    };
    namespace doc = docs::mixture_of_experts;
    rt::Members members;
    members.emplace_back("__doc__", py::str(doc::MixtureOfExpertsRegressor));
    // Stores every parameter unchanged and leaves all tests to fit, as scikit-learn expects of a
    // constructor.
    members.emplace_back("__init__", rt::method(m, cls, "__init__", init_params, [](rt::Call& c) -> py::object {
                             py::object self = c["self"];
                             for (const char* name : kParams) self.attr(name) = c[name];
                             return py::none();
                         }));
    members.push_back(method("fit", {rt::arg("X"), rt::arg("y")}, fit));
    // members.back() is the fit just pushed, so the docstring attaches to it; predict gets its
    // docstring the same way below.
    rt::doc(members.back().second, doc::fit);
    members.push_back(method("_fit_random_split", {rt::arg("X"), rt::arg("y")}, moe::fit_random_split));
    members.push_back(method("_fit_kmeans_split", {rt::arg("X"), rt::arg("y")}, moe::fit_kmeans_split));
    // return_std defaults to False; further keyword arguments are collected and handed to the
    // routing method.
    members.push_back(method("predict", {rt::arg("X"), rt::arg("return_std", py::bool_(false)), rt::varkw("kwargs")},
                             predict));
    rt::doc(members.back().second, doc::predict);
    members.push_back(method("_route_confidence", {rt::arg("X"), rt::varkw("kwargs")}, moe::route_confidence));
    members.push_back(method("_route_distance", {rt::arg("X"), rt::varkw("kwargs")}, moe::route_distance));
    members.push_back(method("_aggregate_predictions", {rt::arg("means"), rt::arg("stds"), rt::arg("weights", None)},
                             moe::aggregate_predictions));
    members.push_back(method("_simple_aggregation", {rt::arg("means"), rt::arg("stds")}, moe::simple_aggregation));
    members.push_back(method("_inverse_variance_aggregation", {rt::arg("means"), rt::arg("stds")},
                             moe::inverse_variance_aggregation));
    members.push_back(method("_mixture_aggregation", {rt::arg("means"), rt::arg("stds"), rt::arg("weights", None)},
                             moe::mixture_aggregation));
    members.push_back(method("_get_n_samples", {rt::arg("X")}, get_n_samples));

    // BaseEstimator first, then RegressorMixin, both bound by the imports above.
    py::tuple bases = py::make_tuple(rt::attr(m, "BaseEstimator"), rt::attr(m, "RegressorMixin"));
    build_estimator(m, cls, bases, std::move(members), MixinTags::Regressor);
    moe::register_split_closures();
    moe::register_routing_closures();
}

}  // namespace tavlo
