/*
 * Implements the weight tests, row gathering and row assembly that the augmenters share, and
 * builds the augmenting meta-estimator classes from a MetaEstimator spec. take_rows and assemble
 * run a native path only when their inputs are exact ndarrays with int64 index vectors and a dtype
 * the kernels cover; otherwise they fall back to numpy indexing and stacking. build_meta_estimator
 * turns the spec into Python methods. __init__ stores the parameters, and fit validates X and y,
 * calls the module's augment function with keywords taken from the spec, then fits a clone through
 * fit_inner_estimator. predict and classes_ both read that fitted clone. The spec is copied into a
 * shared_ptr that every method closure holds, so it outlives the caller's spec.
 */
#include "tavlo/augmentation/augmenters.hpp"

#include <pybind11/numpy.h>

#include "kernels/assemble.hpp"
#include "kernels/gather.hpp"
#include "runtime/classes.hpp"
#include "runtime/semantics.hpp"
#include "runtime/threads.hpp"
#include "tavlo/augmentation/augmenters_docs.hpp"
#include "tavlo/docstrings.hpp"
#include "tavlo/ndarray.hpp"
#include "tavlo/numeric_dtype.hpp"

namespace tavlo::aug {

// The result is one of the two fixed literals, never the caller's text. py::str calls str() on any
// object, so mixed-case text such as "Consume" is accepted. A non-string such as 5 becomes "5" and
// gets the ValueError.
std::string mode_test(py::handle sample_weight_mode) {
    // Compared as Python strings: any text (a lone surrogate included) that
    // is not one of the two modes gets the ValueError.
    py::object mode = py::str(sample_weight_mode).attr("lower")();
    if (mode.equal(py::str("consume"))) return "consume";
    if (mode.equal(py::str("passthrough"))) return "passthrough";
    rt::raise(PyExc_ValueError, "sample_weight_mode must be one of {'passthrough','consume'}");
}

namespace {

// Both the full shape test and the length-only test use this, so they report the same text, e.g.
// "sample_weight should have shape (5,), got (4,)".
[[noreturn]] void raise_weight_shape(py::ssize_t n_samples, py::handle shape) {
    rt::raise(PyExc_ValueError, "sample_weight should have shape (" + std::to_string(n_samples) +
                                    ",), got " + rt::str(shape));
}

}  // namespace

// The shape must equal the 1-tuple (n_samples,), so an (n_samples, 1) column or a scalar fails.
// NaN passes the sign test, because NaN < 0 is false; it is caught later by the sum test in
// normalized_weights.
py::object checked_weights(py::handle np, py::handle sample_weight, py::ssize_t n_samples) {
    py::object sw = np.attr("asarray")(sample_weight);
    py::object shape = sw.attr("shape");
    if (!shape.equal(py::make_tuple(n_samples))) raise_weight_shape(n_samples, shape);
    if (rt::truth(np.attr("any")(rt::lt(sw, py::int_(0)))))
        rt::raise(PyExc_ValueError, "sample_weight must be non-negative");
    return sw;
}

// Only the first axis is compared, so (n_samples, 2) weights pass here. A scalar has an empty
// shape and fails with the shape message. No sign test is made.
void check_weight_length(py::handle np, py::handle sample_weight, py::ssize_t n_samples) {
    if (sample_weight.is_none()) return;
    py::tuple shape = np.attr("asarray")(sample_weight).attr("shape");
    if (shape.empty() || !py::object(shape[0]).equal(py::int_(n_samples)))
        raise_weight_shape(n_samples, shape);
}

// float() turns numpy's scalar sum into a Python float before the tests. Weights [1, 3] give a
// total of 4.0 and return [0.25, 0.75]. All zeros give 0 and the error. An inf or NaN entry makes
// the total non-finite and also raises.
py::object normalized_weights(py::handle np, py::handle sw) {
    py::object total = rt::builtin("float")(sw.attr("sum")());
    if (!rt::truth(np.attr("isfinite")(total)) || rt::truth(rt::le(total, py::int_(0))))
        rt::raise(PyExc_ValueError, "Sum of sample_weight must be positive");
    return sw / total;
}

py::object validate_sampling_weights(py::handle np, py::handle sample_weight,
                                     py::ssize_t n_samples) {
    // The shape and sign tests come before normalising, so a negative entry is reported as
    // negative even when the sum is positive.
    return normalized_weights(np, checked_weights(np, sample_weight, n_samples));
}

// Under "consume" the weights were already spent as draw probabilities, so each returned row
// weighs 1.0 whatever sample_weight was. Any other mode carries the weights along. With weights
// [2, 5, 7] and source [2, 0, 2], the fancy index gives [7, 2, 7].
py::object resampled_weights(py::handle np, const std::string& mode, py::handle sample_weight,
                             py::handle source, py::handle n_out) {
    if (mode == "consume") return np.attr("ones")(n_out, py::arg("dtype") = rt::builtin("float"));
    if (sample_weight.is_none()) return py::none();
    py::object sw = np.attr("asarray")(sample_weight);
    if (source.is_none()) return sw;
    return sw[source];
}

py::object rounded_count(py::ssize_t n_samples, py::handle factor) {
    py::float_ product(static_cast<double>(n_samples) * rt::builtin("float")(factor).cast<double>());
    return rt::round_to_int(product);
}

// Native gathering needs an exact ndarray and an int64 index vector. Any index that
// kernels::indices_in_range rejects sends the call through arr[index], so numpy's own
// negative-index and bounds rules apply, and both routes give the same result.
py::object take_rows(py::handle arr_obj, py::handle index_obj) {
    auto fallback = [&] { return arr_obj[index_obj]; };
    std::optional<py::array> arr_found = exact_ndarray(arr_obj);
    std::optional<py::array> index_found = typed_vector<std::int64_t>(index_obj);
    if (!arr_found || !index_found) return fallback();
    const py::array& arr = *arr_found;
    const py::array& index = *index_found;
    const char kind = arr.dtype().kind();
    // Only plain values may be copied bytewise (any alignment or byte order:
    // indexing keeps the dtype); object references may not.
    if (arr.ndim() < 1 || arr.ndim() > 2 ||
        std::string("biufcmMSU").find(kind) == std::string::npos || arr.dtype().has_fields())
        return fallback();
    const auto* idx = static_cast<const std::int64_t*>(index.data());
    const std::size_t n = static_cast<std::size_t>(index.shape(0));
    if (!kernels::indices_in_range(idx, n, arr.shape(0))) return fallback();

    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(n)};
    // A 1-D array is walked as a single column whose stride is the item size, so one kernel serves
    // both ranks. For example, a (4, 3) array gathered by [3, 3] gives a (2, 3) result.
    const std::size_t ncols = arr.ndim() == 2 ? static_cast<std::size_t>(arr.shape(1)) : 1;
    if (arr.ndim() == 2) shape.push_back(arr.shape(1));
    // The output is a new C-contiguous array of the source dtype. The source strides, whether from
    // a transposed or sliced view, are used only for reading.
    py::array out(arr.dtype(), shape);
    const std::ptrdiff_t col_stride = arr.ndim() == 2 ? arr.strides(1) : arr.itemsize();
    const char* src = static_cast<const char*>(arr.data());
    char* dst = static_cast<char*>(out.mutable_data());
    const std::size_t itemsize = static_cast<std::size_t>(arr.itemsize());
    const std::ptrdiff_t row_stride = arr.strides(0);
    // Gathers of more than 1 MiB of output run with the GIL released; smaller ones keep it. The
    // kernel touches only raw buffers, and arr, index and out keep these buffers alive.
    if (n * ncols * itemsize > (1u << 20)) {
        rt::without_gil(
            [&] { kernels::gather_rows(src, row_stride, col_stride, ncols, itemsize, idx, n, dst); });
    } else {
        kernels::gather_rows(src, row_stride, col_stride, ncols, itemsize, idx, n, dst);
    }
    return out;
}

namespace {

// Each element of type T is read as a double, so the result is float64 whatever the input dtype.
// out is replaced by a new (n_out) or (n_out, ncols) array. The kernel runs without the GIL on raw
// pointers whose arrays the caller keeps referenced for the whole call.
template <typename T>
void assemble_noisy_as(py::array arr, const std::int64_t* copies, const double* noise,
                       const std::int64_t* order, std::size_t n_out, py::array& out) {
    const std::size_t ncols = arr.ndim() == 2 ? static_cast<std::size_t>(arr.shape(1)) : 1;
    const std::ptrdiff_t col_stride = arr.ndim() == 2 ? arr.strides(1) : arr.itemsize();
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(n_out)};
    if (arr.ndim() == 2) shape.push_back(arr.shape(1));
    out = py::array(py::dtype::of<double>(), shape);
    const char* src = static_cast<const char*>(arr.data());
    double* dst = static_cast<double*>(out.mutable_data());
    const std::size_t n_input = static_cast<std::size_t>(arr.shape(0));
    const std::ptrdiff_t row_stride = arr.strides(0);
    rt::without_gil([&] {
        kernels::assemble_noisy<T>(src, row_stride, col_stride, ncols, n_input, copies, noise,
                                   order, n_out, dst);
    });
}

// The numpy route casts only the copied rows to float64 before adding noise. concatenate or vstack
// then promotes the original rows to a common dtype. For 3 input rows and copies [1], the result
// is rows [r0, r1, r2, r1+noise], and order [3, 0, 1, 2] then puts the copy first.
py::object assemble_with_numpy(py::handle np, py::handle arr, py::handle copies, py::handle noise,
                               py::handle order) {
    py::object part = arr[copies];
    if (!noise.is_none()) {
        part = part.attr("astype")(np.attr("float64"));
        // The full in-place protocol (falls back to + where __iadd__ declines,
        // as for a sparse target matrix).
        part = py::module_::import("operator").attr("iadd")(part, noise);
    }
    // ndim is read as a Python attribute so that inputs which are not exact ndarrays work too.
    // Only exactly 1-D input is concatenated; every other rank is stacked with vstack.
    bool one_d = py::object(arr.attr("ndim")).equal(py::int_(1));
    py::object combined = np.attr(one_d ? "concatenate" : "vstack")(py::make_tuple(arr, part));
    return order.is_none() ? combined : py::object(combined[order]);
}

}  // namespace

// Without noise, the output is a single take_rows gather by a composed source index. With suitable
// float64 noise, the typed kernel runs. Anything else goes to assemble_with_numpy. order may be
// None; any other value must be an int64 vector for a native route.
py::object assemble(py::handle np, py::handle arr_obj, py::handle copies_obj, py::handle noise,
                    py::handle order_obj) {
    auto with_numpy = [&] { return assemble_with_numpy(np, arr_obj, copies_obj, noise, order_obj); };
    std::optional<py::array> arr_found = exact_ndarray(arr_obj);
    std::optional<py::array> copies_arr = typed_vector<std::int64_t>(copies_obj);
    std::optional<py::array> order_arr = typed_vector<std::int64_t>(order_obj);
    if (!arr_found || !copies_arr || !(order_obj.is_none() || order_arr))
        return with_numpy();
    const py::array& arr = *arr_found;
    // numpy's concatenation returns native byte order: a foreign one is left
    // to numpy.
    if (arr.ndim() < 1 || arr.ndim() > 2 || !native_byte_order(arr)) return with_numpy();
    const std::size_t n_input = static_cast<std::size_t>(arr.shape(0));
    const std::size_t n_copies = static_cast<std::size_t>(copies_arr->shape(0));
    const auto* copies = static_cast<const std::int64_t*>(copies_arr->data());
    const std::int64_t* order = nullptr;
    // Without order, every input row comes first and then every copy, e.g. 10 input rows and 4
    // copies give 14 output rows. With order, its length sets n_out instead.
    std::size_t n_out = n_input + n_copies;
    if (order_arr) {
        order = static_cast<const std::int64_t*>(order_arr->data());
        n_out = static_cast<std::size_t>(order_arr->shape(0));
    }
    py::array_t<std::int64_t> source(static_cast<py::ssize_t>(n_out));
    // compose_rows fills source with the arr row behind each output position, and take_rows then
    // gathers by that index. When compose_rows fails, numpy takes over.
    if (!kernels::compose_rows(order, n_out, n_input, copies, n_copies, source.mutable_data()))
        return with_numpy();
    if (noise.is_none()) return take_rows(arr, source);

    // The kernel reads elements and noise as typed values.
    const std::size_t ncols = arr.ndim() == 2 ? static_cast<std::size_t>(arr.shape(1)) : 1;
    std::optional<py::array> noise_arr = exact_ndarray(noise);
    // The kernel walks noise as a flat row-major buffer, so it must be a C-contiguous float64
    // array with exactly one value per copied element and the same rank as arr. For example, 4
    // copies of 3-column rows need 12 values.
    if (!noise_arr || !has_dtype<double>(*noise_arr) ||
        !(noise_arr->flags() & py::array::c_style) || !typed_readable(*noise_arr) ||
        static_cast<std::size_t>(noise_arr->size()) != n_copies * ncols ||
        noise_arr->ndim() != arr.ndim() || !typed_readable(arr))
        return with_numpy();
    const auto* nz = static_cast<const double*>(noise_arr->data());
    py::array out;
    // visit_numeric calls the lambda with a value of the element type. It returns false for dtypes
    // it does not cover, and those go to numpy.
    if (visit_numeric(arr.dtype(), [&](auto tag) {
            assemble_noisy_as<decltype(tag)>(arr, copies, nz, order, n_out, out);
        }))
        return out;
    return with_numpy();
}

// clone is called on every fit, so self.estimator is never fitted itself. estimator_ is assigned
// only after fit returns, so a fit that raises leaves any earlier estimator_ in place.
void fit_inner_estimator(rt::Call& c, py::object self, py::object X_aug, py::object y_aug,
                         py::object sw_aug, py::dict fit_params) {
    py::object est = c.g("clone")(self.attr("estimator"));
    // `fit` is looked up afresh for each call, as `est.fit(...)` would be.
    if (!sw_aug.is_none()) {
        try {
            // The weights come first, then the extra keywords, as in
            // fit(X, y, sample_weight=w, **fit_params).  fit_params never
            // holds sample_weight: fit's own parameter of that name takes it.
            py::dict kwargs;
            kwargs["sample_weight"] = sw_aug;
            for (auto item : fit_params) kwargs[item.first] = item.second;
            est.attr("fit")(X_aug, y_aug, **kwargs);
        } catch (py::error_already_set& first) {
            // Only a TypeError leads to the retry without weights, as raised for example by a fit
            // that takes no sample_weight. Any other error propagates unchanged.
            if (!first.matches(PyExc_TypeError)) throw;
            try {
                est.attr("fit")(X_aug, y_aug, **fit_params);
            } catch (py::error_already_set& second) {
                rt::chain_context(second, first);  // as in an except block
                throw;
            }
        }
    } else {
        est.attr("fit")(X_aug, y_aug, **fit_params);
    }
    self.attr("estimator_") = est;
}

namespace {

// `text` with each {{name}} replaced by the shared docstring entry of that
// name, and {{pair_parameters}} by `pair_parameters`; a class uses the
// entries it needs.
std::string with_shared_entries(const char* text, const char* pair_parameters) {
    namespace d = docs::augmenters;
    return docs::filled(text,
                        {{"{{pair_parameters}}", pair_parameters},
                         {"{{estimator}}", d::estimator},
                         {"{{shuffle}}", d::shuffle},
                         {"{{random_state}}", d::random_state},
                         {"{{sample_weight_mode}}", d::sample_weight_mode},
                         {"{{store_augmented}}", d::store_augmented},
                         {"{{regressor_attributes}}", d::regressor_attributes},
                         {"{{classifier_attributes}}", d::classifier_attributes}},
                        /*required=*/false);
}

// check_is_fitted runs before X is validated, so an unfitted estimator raises NotFittedError even
// when X is bad. The inner predict receives the validated array, not the caller's input. A wrong
// width gives e.g. "X has 3 features, but this estimator was fitted with 4 features".
py::object delegate_predict(rt::Call& c, const MetaEstimator& spec) {
    py::object self = c["self"];
    c.g("check_is_fitted")(self);
    py::object X = c.g("check_array")(c["X"], **spec.predict_check_kwargs);
    py::object n_columns = X.attr("shape")[py::int_(1)];
    py::object expected = self.attr("n_features_in_");
    if (rt::truth(rt::ne(n_columns, expected))) {
        std::string msg = "X has " + rt::str(n_columns) + " features, but ";
        if (spec.wording == Wording::Gaussian)
            msg += rt::str(self.attr("__class__").attr("__name__")) + " is expecting " +
                   rt::str(expected) + " features as input.";
        else
            msg += "this estimator was fitted with " + rt::str(expected) + " features";
        rt::raise(PyExc_ValueError, msg);
    }
    return self.attr("estimator_").attr("predict")(X);
}

// classes_ of the augmenting classifiers: the fitted inner estimator's own,
// read at each access (scikit-learn's classifier scorers read it).  An
// AttributeError, so hasattr is false, before fit and when the inner
// estimator has none.
py::object inner_classes(rt::Call& c) {
    // get_attr with an empty default gives a null object instead of raising. The message then
    // tells whether estimator_ or its classes_ was missing.
    py::object self = c["self"];
    py::object inner = rt::get_attr(self, "estimator_", py::object());
    py::object classes = inner ? rt::get_attr(inner, "classes_", py::object()) : py::object();
    if (classes) return classes;
    rt::raise(PyExc_AttributeError,
              "'" + rt::str(self.attr("__class__").attr("__name__")) +
                  "' object has no attribute 'classes_' (" +
                  (inner ? "its fitted estimator has none)" : "it is not fitted yet)"));
}

// The steps run in a fixed order. X and y are validated first, and weights are checked against the
// validated X. Next come n_features_in_ and, for a regressor, n_outputs_: 1 for a 1-D y, otherwise
// its column count. The augment function runs after these and must return exactly three items:
// rows, targets and weights (which may be None).
py::object fit(rt::Call& c, const MetaEstimator& spec) {
    py::object self = c["self"];
    py::tuple checked = c.g("check_X_y")(c["X"], c["y"], **spec.check_kwargs);
    py::object X = checked[0], y = checked[1];
    py::object sample_weight = c["sample_weight"];
    if (spec.check_sample_weight && !sample_weight.is_none())
        sample_weight = c.g("_check_sample_weight")(sample_weight, X);
    self.attr("n_features_in_") = X.attr("shape")[py::int_(1)];
    if (spec.kind == MixinTags::Regressor)
        self.attr("n_outputs_") = py::object(y.attr("ndim")).equal(py::int_(1))
                                      ? py::object(py::int_(1))
                                      : py::object(y.attr("shape")[py::int_(1)]);
    py::dict kwargs;
    // Each keyword takes its fixed value when one is set. The name sample_weight takes the checked
    // fit argument. Any other name takes the constructor parameter stored on self, so the augment
    // function sees the current value of, say, self.random_state.
    for (const Keyword& k : spec.keywords) {
        py::str key(k.name);
        if (k.fixed) kwargs[key] = k.fixed;
        else if (k.name == "sample_weight") kwargs[key] = sample_weight;
        else kwargs[key] = self.attr(key);
    }
    auto result = rt::unpack(c.g(spec.augment.c_str())(X, y, **kwargs), 3);
    if (rt::truth(self.attr("store_augmented"))) {
        self.attr("augmented_X_") = result[0];
        self.attr("augmented_y_") = result[1];
    }
    // Extra fit keywords reach the inner fit only when the spec forwards them; otherwise an empty
    // dict is passed.
    py::dict fit_params = spec.forward_fit_params ? c.kwargs() : py::dict();
    fit_inner_estimator(c, self, result[0], result[1], result[2], fit_params);
    return self;
}

}  // namespace

// __init__ stores each constructor parameter unchanged under its own name, as scikit-learn's
// get_params and clone expect.
py::object build_meta_estimator(py::module_ m, const MetaEstimator& spec) {
    const std::string& cls = spec.name;
    auto shared = std::make_shared<MetaEstimator>(spec);

    std::vector<rt::Param> init_params{rt::arg("self")};
    for (const rt::Param& p : spec.params) init_params.push_back(p);
    py::object init = rt::method(m, cls, "__init__", init_params, [shared](rt::Call& c) -> py::object {
        py::object self = c["self"];
        for (const rt::Param& p : shared->params) self.attr(p.name.c_str()) = c[p.name.c_str()];
        return py::none();
    });

    std::vector<rt::Param> fit_params{rt::arg("self"), rt::arg("X"), rt::arg("y"),
                                      rt::arg("sample_weight", py::none())};
    if (spec.forward_fit_params) fit_params.push_back(rt::varkw("fit_params"));
    // A spec's own fit_body replaces the generic fit but keeps the same signature, docstring and
    // validate_params wrapping.
    rt::Body fit_body = spec.fit_body ? spec.fit_body
                                     : rt::Body([shared](rt::Call& c) { return fit(c, *shared); });
    py::object fit_method = rt::method(m, cls, "fit", fit_params, fit_body);
    std::string fit_doc = docs::augmenters::fit_head;
    if (spec.forward_fit_params) fit_doc += docs::augmenters::fit_params;
    fit_doc += docs::augmenters::fit_returns;
    // Before the validating wrapper, which copies the docstring.
    rt::doc(fit_method, fit_doc.c_str());
    if (py::len(spec.fit_constraints) > 0)
        fit_method = m.attr("validate_params")(spec.fit_constraints,
                                               py::arg("prefer_skip_nested_validation") = true)(fit_method);
    py::object predict = rt::method(m, cls, "predict", {rt::arg("self"), rt::arg("X")},
                                    [shared](rt::Call& c) { return delegate_predict(c, *shared); });
    rt::doc(predict, docs::augmenters::predict);

    // The mixins and BaseEstimator are read as attributes of m, so the module must already hold
    // them when this runs.
    py::object mixin = m.attr(spec.kind == MixinTags::Regressor ? "RegressorMixin" : "ClassifierMixin");
    py::tuple bases = py::make_tuple(m.attr("UnwrapMetaEstimatorMixin"), m.attr("BaseEstimator"), mixin);
    std::string doc = with_shared_entries(spec.doc, spec.doc_pair_parameters);
    rt::Members members{{"__doc__", py::str(doc)},
                        {"_parameter_constraints", spec.constraints},
                        {"__init__", init}};
    // The spec's extra methods come before fit and predict. Only a classifier gets classes_, made
    // a property so that each read goes to the current estimator_.
    for (const auto& member : spec.methods) members.push_back(member);
    members.emplace_back("fit", fit_method);
    members.emplace_back("predict", predict);
    if (spec.kind == MixinTags::Classifier)
        members.emplace_back("classes_", rt::builtin("property")(rt::doc(
                                             rt::method(m, cls, "classes_", {rt::arg("self")}, inner_classes),
                                             docs::augmenters::classes)));
    return build_estimator(m, cls, bases, std::move(members), spec.kind);
}

}  // namespace tavlo::aug
