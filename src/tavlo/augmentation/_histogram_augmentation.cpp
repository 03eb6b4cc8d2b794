// tavlo.augmentation._histogram_augmentation: inverse-frequency resampling
// driven by per-column histograms.
//
// The per-column weights of a row are 1 / (count of its histogram bin +
// smoothing); the weights of the used columns are combined per row ("mean",
// "max" or "geometric") and normalised into draw probabilities.  numpy
// computes every histogram (edges and counts) and the per-bin tables; the
// kernel in kernels/histogram_weights places each value in its bin, gathers
// the table entry and folds it into the per-row combination in one pass, so
// that no (columns x rows) weight matrix is materialised.
#include <pybind11/numpy.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernels/histogram_weights.hpp"
#include "runtime/semantics.hpp"
#include "runtime/module.hpp"
#include "runtime/threads.hpp"
#include "tavlo/augmentation/_histogram_augmentation_docs.hpp"
#include "tavlo/augmentation/augmenters.hpp"
#include "tavlo/modules.hpp"
#include "tavlo/ndarray.hpp"
#include "tavlo/numeric_dtype.hpp"
#include "tavlo/threads.hpp"

namespace tavlo {

namespace {


py::object to_float(py::handle x) { return rt::builtin("float")(x); }

py::object float_dtype() { return rt::builtin("float"); }

// ---- small module-level helpers ----

// (n_bins, factor, smoothing_coeff) unchanged, after the factor and
// smoothing tests.
py::tuple validate_histogram_params(py::handle n_bins, py::handle factor,
                                    py::handle smoothing_coeff) {
    if (rt::truth(rt::le(factor, py::float_(0.0))))
        rt::raise(PyExc_ValueError, "factor must be > 0.0, got " + rt::str(factor));
    if (rt::truth(rt::lt(smoothing_coeff, py::float_(0.0))))
        rt::raise(PyExc_ValueError, "smoothing_coeff must be >= 0.0, got " + rt::str(smoothing_coeff));
    return py::make_tuple(n_bins, factor, smoothing_coeff);
}

py::object ensure_1d_target(py::handle np, py::handle y_in) {
    py::object y = np.attr("asarray")(y_in);
    const long ndim = y.attr("ndim").cast<long>();
    if (ndim == 0) return y.attr("reshape")(1);
    if (ndim == 2) {
        py::object shape = y.attr("shape");
        if (py::object(shape[py::int_(1)]).equal(py::int_(1))) return y.attr("ravel")();
        rt::raise(PyExc_ValueError,
                  "Target y must be 1D or 2D with single column, got shape " + rt::str(shape));
    }
    if (ndim > 2)
        rt::raise(PyExc_ValueError, "Target y must be 1D or 2D, got " + std::to_string(ndim) + "D");
    return y;
}

// hist, bin_edges = numpy.histogram(values, bins=bins); a MemoryError of that
// call leads to 100 equal-width bins, with a RuntimeWarning once they exist.
std::pair<py::object, py::object> column_histogram(py::handle np, py::dict globals,
                                                   py::handle values, py::handle bins) {
    py::object result;
    try {
        result = np.attr("histogram")(values, py::arg("bins") = bins);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_MemoryError)) throw;
        result = np.attr("histogram")(values, py::arg("bins") = 100);
        rt::warn(globals, PyExc_RuntimeWarning,
                 "bin calculation failed due to MemoryError. Falling back to 100 bins.", __LINE__);
    }
    std::vector<py::object> pair = rt::unpack(result, 2);  // hist, bin_edges = ...
    return {pair[0], pair[1]};
}

// 1.0 / (hist as float + float(smoothing_coeff)), computed by numpy.
py::object inverse_counts(py::handle hist, py::handle smoothing_coeff) {
    py::object smoothed = hist.attr("astype")(float_dtype()) + to_float(smoothing_coeff);
    return py::float_(1.0) / smoothed;
}

// inv_counts[clip(searchsorted(edges, values, side="right") - 1, 0, n_bins - 1)],
// all by numpy, for what the kernel does not take.
py::object placed_weights_numpy(py::handle np, py::handle values, py::handle hist,
                                py::handle bin_edges, py::handle smoothing_coeff) {
    py::object bin_idx =
        np.attr("searchsorted")(bin_edges, values, py::arg("side") = "right") - py::int_(1);
    bin_idx = np.attr("clip")(bin_idx, 0, py::int_(py::len(hist)) - py::int_(1));
    return inverse_counts(hist, smoothing_coeff)[bin_idx];
}

// The edges as a float64 array the kernel can search, when numpy's
// searchsorted of `values` against them compares in a type into which both
// convert exactly to double: float64 or float32 edges.  Empty otherwise.
std::optional<py::array> searchable_edges(py::handle np, py::handle bin_edges) {
    std::optional<py::array> found = exact_ndarray(bin_edges);
    if (!found || found->ndim() != 1) return std::nullopt;
    py::array edges = *found;
    if (has_dtype<float>(edges))
        edges = edges.attr("astype")(np.attr("float64"));
    else if (!has_dtype<double>(edges))
        return std::nullopt;
    // A copy is contiguous and aligned.
    if (!typed_vector<double>(edges)) edges = np.attr("array")(edges);
    std::optional<py::array> readable = typed_vector<double>(edges);
    if (!readable || !kernels::edges_searchable(static_cast<const double*>(readable->data()),
                                                static_cast<std::size_t>(readable->shape(0))))
        return std::nullopt;
    return readable;
}

// A one-dimensional array of a plain numeric type the kernel reads.
// Values are copied out bytewise, so any alignment and stride will do.
bool placeable_values(py::handle values) {
    std::optional<py::array> v = exact_ndarray(values);
    if (!v || v->ndim() != 1) return false;
    return visit_numeric(v->dtype(), [](auto) {}, /*with_bool=*/false);
}

template <typename T>
void place_as(const py::array& v, const double* edges, std::size_t n_edges, const double* table,
              kernels::Combine how, double* out) {
    const char* data = static_cast<const char*>(v.data());
    const std::ptrdiff_t stride = v.strides(0);
    const std::size_t n = static_cast<std::size_t>(v.shape(0));
    if (n > kReleaseGil) {
        rt::without_gil(
            [&] { kernels::place_and_gather<T>(data, stride, n, edges, n_edges, table, how, out); });
    } else {
        kernels::place_and_gather<T>(data, stride, n, edges, n_edges, table, how, out);
    }
}

// Places every value of `values` against `edges` and combines table[bin]
// into out[0..n).  Requires placeable_values and a float64 table of one
// entry per bin; returns false (touching nothing) otherwise.
bool place(py::handle values, const py::array& edges, py::handle table_obj, kernels::Combine how,
           double* out, std::size_t n) {
    py::array v = py::reinterpret_borrow<py::array>(values);  // placeable_values holds
    std::optional<py::array> table = typed_vector<double>(table_obj);
    const std::size_t n_edges = static_cast<std::size_t>(edges.shape(0));
    if (static_cast<std::size_t>(v.shape(0)) != n || !table ||
        static_cast<std::size_t>(table->shape(0)) != n_edges - 1)
        return false;
    const auto* e = static_cast<const double*>(edges.data());
    const auto* t = static_cast<const double*>(table->data());
    return visit_numeric(
        v.dtype(),
        [&](auto tag) { place_as<decltype(tag)>(v, e, n_edges, t, how, out); },
        /*with_bool=*/false);
}

// _compute_histogram_weights_for_column: one weight per value,
// 1.0 / (count of the value's bin + smoothing_coeff).
py::object column_weights(py::handle np, py::dict globals, py::handle values_in, py::handle bins,
                          py::handle smoothing_coeff) {
    py::object values = np.attr("asarray")(values_in);
    auto [hist, bin_edges] = column_histogram(np, globals, values, bins);
    if (py::len(hist) == 0)
        return np.attr("ones")(values.attr("shape")[py::int_(0)], py::arg("dtype") = float_dtype());
    std::optional<py::array> edges;
    if (placeable_values(values)) edges = searchable_edges(np, bin_edges);
    if (edges) {
        py::object inv = inverse_counts(hist, smoothing_coeff);
        const auto n = static_cast<std::size_t>(py::len(values));
        py::array_t<double> out(static_cast<py::ssize_t>(n));
        if (place(values, *edges, inv, kernels::Combine::Store, out.mutable_data(), n)) return out;
    }
    return placed_weights_numpy(np, values, hist, bin_edges, smoothing_coeff);
}

// _aggregate_weights: None for no vectors, else the per-row combination of
// numpy.vstack(weight_vectors), all by numpy.
py::object aggregate_weights(py::handle np, py::handle weight_vectors, py::handle agg) {
    if (py::len(weight_vectors) == 0) return py::none();
    py::object W = np.attr("vstack")(weight_vectors);
    if (rt::truth(rt::eq(agg, py::str("mean")))) return np.attr("mean")(W, py::arg("axis") = 0);
    if (rt::truth(rt::eq(agg, py::str("max")))) return np.attr("max")(W, py::arg("axis") = 0);
    if (rt::truth(rt::eq(agg, py::str("geometric")))) {
        py::object floored = np.attr("maximum")(W, py::float_(1e-12));
        return np.attr("exp")(np.attr("mean")(np.attr("log")(floored), py::arg("axis") = 0));
    }
    rt::raise(PyExc_ValueError, "Unsupported agg='" + rt::str(agg) +
                                    "'. Expected one of ['geometric','mean','max']");
}

// ---- the sampling distribution ----

enum class Agg { Mean, Max, Geometric, Other };

// Which combination `agg` names (exact string equality, in the order mean,
// max, geometric).  A comparison that raises counts as Other: the plain
// path then meets it again where every histogram has been computed.
Agg agg_kind(py::handle agg) {
    try {
        if (rt::truth(rt::eq(agg, py::str("mean")))) return Agg::Mean;
        if (rt::truth(rt::eq(agg, py::str("max")))) return Agg::Max;
        if (rt::truth(rt::eq(agg, py::str("geometric")))) return Agg::Geometric;
    } catch (py::error_already_set&) {
    }
    return Agg::Other;
}

struct Column {
    py::object values;  // one-dimensional
    py::object bins;
};

// The used columns, features first, then targets.  Feature columns of a
// row-major ndarray X are read from one transposed copy, so that numpy's
// histogram and the kernel both see contiguous columns; those of any other
// array (check_array returns the caller's own type under array-API
// dispatch) are taken by its own indexing and converted by numpy.
std::vector<Column> used_columns(py::handle np, const std::string& target, py::handle X_obj,
                                 py::handle y_arr, py::object x_bins, py::object y_bins) {
    const py::slice all{py::none(), py::none(), py::none()};
    std::vector<Column> columns;
    std::optional<py::array> X_found = exact_ndarray(X_obj);
    if (X_found && X_found->ndim() != 2) X_found.reset();
    if ((target == "x" || target == "xy") && !X_found) {
        const auto d = X_obj.attr("shape")[py::int_(1)].cast<py::ssize_t>();
        for (py::ssize_t j = 0; j < d; ++j)
            columns.push_back({np.attr("asarray")(X_obj[py::make_tuple(all, j)]), x_bins});
    } else if (target == "x" || target == "xy") {
        const py::array& X = *X_found;
        const auto n = static_cast<std::size_t>(X.shape(0));
        const auto d = static_cast<std::size_t>(X.shape(1));
        const bool plain = std::string("biuf").find(X.dtype().kind()) != std::string::npos &&
                           !X.dtype().has_fields();
        if (plain && d > 1 && !(X.flags() & py::array::f_style)) {
            py::array XT(X.dtype(), {static_cast<py::ssize_t>(d), static_cast<py::ssize_t>(n)});
            const char* src = static_cast<const char*>(X.data());
            char* dst = static_cast<char*>(XT.mutable_data());
            const std::ptrdiff_t rs = X.strides(0), cs = X.strides(1);
            const auto item = static_cast<std::size_t>(X.itemsize());
            rt::without_gil([&] { kernels::transpose(src, rs, cs, n, d, item, dst); });
            for (std::size_t j = 0; j < d; ++j) columns.push_back({XT[py::int_(j)], x_bins});
        } else {
            for (std::size_t j = 0; j < d; ++j)
                columns.push_back({X[py::make_tuple(all, j)], x_bins});
        }
    }
    if (target == "y" || target == "xy") {
        if (py::object(y_arr.attr("ndim")).equal(py::int_(1))) {
            columns.push_back({py::reinterpret_borrow<py::object>(y_arr), y_bins});
        } else {
            const auto m = y_arr.attr("shape")[py::int_(1)].cast<py::ssize_t>();
            for (py::ssize_t t = 0; t < m; ++t)
                columns.push_back(
                    {np.attr("ascontiguousarray")(y_arr[py::make_tuple(all, t)]), y_bins});
        }
    }
    return columns;
}

// The per-row combination of the used columns' weights, folded column by
// column into one row: sums (mean), maxima (max) or sums of the logarithms
// of the floored weights (geometric), each added in column order exactly as
// numpy's reduction over the first axis of the stacked matrix adds its rows.
// The logarithms are taken by numpy on each column's per-bin table.
py::object combined_weights(py::handle np, py::dict globals, const std::vector<Column>& columns,
                            Agg kind, py::handle smoothing_coeff, std::size_t n) {
    const bool geometric = kind == Agg::Geometric;
    const bool maximum = kind == Agg::Max;
    py::array_t<double> acc(static_cast<py::ssize_t>(n));
    double* out = acc.mutable_data();
    auto floor_log = [&](py::handle w) {
        return np.attr("log")(np.attr("maximum")(w, py::float_(1e-12)));
    };
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const Column& col = columns[k];
        const kernels::Combine how =
            k == 0 ? (maximum ? kernels::Combine::MaxFirst : kernels::Combine::SumFirst)
                   : (maximum ? kernels::Combine::Max : kernels::Combine::Sum);
        auto [hist, bin_edges] = column_histogram(np, globals, col.values, col.bins);
        if (py::len(hist) == 0) {
            // Every value weighs 1.0.
            py::object one = np.attr("ones")(1, py::arg("dtype") = float_dtype());
            if (geometric) one = floor_log(one);
            kernels::combine_row(nullptr, py::object(one[py::int_(0)]).cast<double>(), n, how, out);
            continue;
        }
        std::optional<py::array> edges;
        if (placeable_values(col.values)) edges = searchable_edges(np, bin_edges);
        if (edges) {
            py::object table = inverse_counts(hist, smoothing_coeff);
            if (geometric) table = floor_log(table);
            if (place(col.values, *edges, table, how, out, n)) continue;
        }
        py::object w = placed_weights_numpy(np, col.values, hist, bin_edges, smoothing_coeff);
        if (geometric) w = floor_log(w);
        using Row = py::array_t<double, py::array::c_style>;
        Row row = Row::ensure(w);
        if (row && !aligned(row)) row = Row::ensure(np.attr("array")(row));  // a copy is aligned
        if (!row || row.ndim() != 1 || static_cast<std::size_t>(row.shape(0)) != n)
            rt::raise(PyExc_ValueError, "all weight vectors must have one entry per row");
        kernels::combine_row(row.data(), 0.0, n, how, out);
    }
    if (!maximum) kernels::divide(out, n, static_cast<double>(columns.size()));
    if (geometric) return np.attr("exp")(acc);
    return std::move(acc);
}

py::object uniform(py::handle np, py::ssize_t n_samples) {
    return np.attr("ones")(n_samples, py::arg("dtype") = float_dtype()) /
           py::float_(static_cast<double>(n_samples));
}

// sampling_probas: the combined inverse-frequency weights normalised to sum
// 1, or uniform probabilities (with a warning) when there are none or their
// sum is unusable.
py::object sampling_probabilities(rt::Call& c, py::handle np, py::handle X, py::handle y_arr,
                                  py::ssize_t n_samples, py::handle n_bins,
                                  py::handle smoothing_coeff) {
    const std::string target = rt::str(py::str(c["target"]).attr("lower")());
    if (target != "x" && target != "y" && target != "xy")
        rt::raise(PyExc_ValueError, "target must be one of {'x','y','xy'}");
    py::object x_bins = c["x_bins"], y_bins = c["y_bins"], agg = c["agg"];
    if (x_bins.is_none()) x_bins = py::reinterpret_borrow<py::object>(n_bins);
    if (y_bins.is_none()) y_bins = py::reinterpret_borrow<py::object>(n_bins);
    const std::vector<Column> columns = used_columns(np, target, X, y_arr, x_bins, y_bins);

    py::object aggregated = py::none();
    if (!columns.empty()) {
        const Agg kind = agg_kind(agg);
        if (kind == Agg::Other) {
            py::list vectors;
            for (const Column& col : columns)
                vectors.append(column_weights(np, c.globals(), col.values, col.bins, smoothing_coeff));
            aggregated = aggregate_weights(np, vectors, agg);
        } else {
            aggregated = combined_weights(np, c.globals(), columns, kind, smoothing_coeff,
                                          static_cast<std::size_t>(n_samples));
        }
    }
    if (aggregated.is_none()) {
        rt::warn(c.globals(), PyExc_UserWarning,
                 "No weights computed; defaulting to uniform sampling.", __LINE__);
        return uniform(np, n_samples);
    }
    py::object total = to_float(np.attr("sum")(aggregated));
    if (!rt::truth(np.attr("isfinite")(total)) || rt::truth(rt::le(total, py::float_(1e-12)))) {
        rt::warn(c.globals(), PyExc_UserWarning,
                 "Sum of sampling weights is invalid or near zero. Defaulting to uniform sampling.",
                 __LINE__);
        return uniform(np, n_samples);
    }
    return aggregated / total;
}

// ---- histogram_augment ----

py::object empty_return(rt::Call& c, py::handle np, py::handle X) {
    rt::warn(c.globals(), PyExc_UserWarning, "Input data is empty. Returning empty arrays.",
             __LINE__);
    auto empty = [&] { return np.attr("array")(py::list()); };
    py::object features;
    if (py::len(X) == 0) {
        if (py::len(c["y"]) == 0) {
            features = empty().attr("reshape")(0, 1);
        } else {
            py::object cols = rt::has_attr(X, "shape") ? py::object(X.attr("shape")[py::int_(1)])
                                                       : py::object(py::int_(1));
            features = empty().attr("reshape")(0, cols);
        }
    } else {
        features = np.attr("asarray")(X)[py::slice(py::none(), py::int_(0), py::none())];
    }
    return py::make_tuple(features, empty(), empty());
}

py::object sliced_weights(py::handle np, py::handle sample_weight, py::handle index) {
    if (sample_weight.is_none()) return py::none();
    return np.attr("asarray")(sample_weight)[index];
}

py::object histogram_augment(rt::Call& c) {
    py::object np = c.g("np");
    py::tuple params = validate_histogram_params(c["n_bins"], c["factor"], c["smoothing_coeff"]);
    py::object n_bins = params[0], factor = params[1], smoothing_coeff = params[2];
    py::object sample_weight = c["sample_weight"];

    if (py::len(c["X"]) == 0 || py::len(c["y"]) == 0) return empty_return(c, np, c["X"]);

    py::object X_obj = c.g("check_array")(c["X"], py::arg("accept_sparse") = false,
                                          py::arg("ensure_2d") = true);
    py::object y_arr = np.attr("asarray")(c["y"]);
    const long y_ndim = y_arr.attr("ndim").cast<long>();
    if (y_ndim == 0) y_arr = y_arr.attr("reshape")(1);
    else if (y_ndim > 2)
        rt::raise(PyExc_ValueError, "Target y must be 1D or 2D, got " + std::to_string(y_ndim) + "D");

    py::object n_obj = c.g("_num_samples")(X_obj);
    py::object y_len = y_arr.attr("shape")[py::int_(0)];
    if (rt::truth(rt::ne(n_obj, y_len)))
        rt::raise(PyExc_ValueError, "X and y have inconsistent numbers of samples: X has " +
                                        rt::str(n_obj) + " samples, y has " + rt::str(y_len) +
                                        " samples");
    const py::ssize_t n_samples = n_obj.cast<py::ssize_t>();

    const std::string mode = rt::str(py::str(c["sample_weight_mode"]).attr("lower")());
    if (mode != "passthrough" && mode != "consume" && mode != "generate")
        rt::raise(PyExc_ValueError,
                  "sample_weight_mode must be one of {'passthrough','consume','generate'}");
    if (mode == "consume")
        rt::raise(PyExc_ValueError, "histogram_augment does not support sample_weight_mode='consume'");
    // Both remaining modes carry the weights with their rows.
    aug::check_weight_length(np, sample_weight, n_samples);

    py::object n_target = rt::builtin("max")(1, aug::rounded_count(n_samples, factor));
    py::object rng = c.g("check_random_state")(c["random_state"]);
    // `shuffle` is tested by its truth value only where a path reaches it
    // ("generate" never does), as a plain `if shuffle:` there would.
    auto shuffle = [&] { return rt::truth(c["shuffle"]); };
    py::int_ n(n_samples);

    if (n_target.equal(n)) {
        if (shuffle()) {
            py::object combined = np.attr("arange")(n);
            rng.attr("shuffle")(combined);
            return py::make_tuple(aug::take_rows(X_obj, combined),
                                  aug::take_rows(y_arr, combined),
                                  sliced_weights(np, sample_weight, combined));
        }
        py::object sw = sample_weight.is_none() ? py::object(py::none())
                                                : py::object(np.attr("asarray")(sample_weight));
        return py::make_tuple(X_obj.attr("copy")(), y_arr.attr("copy")(), sw);
    }

    py::object p = sampling_probabilities(c, np, X_obj, y_arr, n_samples, n_bins, smoothing_coeff);

    if (mode == "generate") {
        py::object w;
        if (rt::truth(rt::gt(n_target, n))) {
            py::object k = n_target - n;
            w = np.attr("ones")(n, py::arg("dtype") = float_dtype()) + k * p;
        } else {
            w = to_float(n_target) * p;
        }
        if (!sample_weight.is_none()) w = w * aug::checked_weights(np, sample_weight, n_samples);
        py::object total_w = to_float(np.attr("sum")(w));
        py::object target_f = to_float(n_target);
        if (!rt::truth(np.attr("isfinite")(total_w)) || rt::truth(rt::le(total_w, py::float_(1e-12))))
            w = np.attr("ones")(n, py::arg("dtype") = float_dtype()) * (target_f / to_float(n));
        else
            w = (target_f / total_w) * w;
        return py::make_tuple(X_obj.attr("copy")(), y_arr.attr("copy")(), w);
    }

    py::object population = np.attr("arange")(n);
    if (rt::truth(rt::lt(n_target, n))) {
        py::object indices = rng.attr("choice")(population, py::arg("size") = n_target,
                                                py::arg("replace") = false, py::arg("p") = p);
        py::object order = shuffle() ? rng.attr("permutation")(n_target) : py::object(py::none());
        // Rows and targets in the drawn order, then reordered: one gather.
        py::object rows = order.is_none() ? indices : py::object(indices[order]);
        py::object sw = sliced_weights(np, sample_weight, indices);
        if (!order.is_none() && !sw.is_none()) sw = sw[order];
        return py::make_tuple(aug::take_rows(X_obj, rows), aug::take_rows(y_arr, rows), sw);
    }

    py::object n_augmented = n_target - n;
    py::object augmented = rng.attr("choice")(population, py::arg("size") = n_augmented,
                                              py::arg("replace") = true, py::arg("p") = p);
    // The caller's weights (of the tested length) follow their source rows.
    py::object sw = py::none();
    if (!sample_weight.is_none()) {
        py::object all = np.attr("concatenate")(rt::list_of({np.attr("arange")(n), augmented}));
        sw = np.attr("asarray")(sample_weight)[all];
    }
    py::object order = py::none();
    if (shuffle()) {
        order = np.attr("arange")(n_target);
        rng.attr("shuffle")(order);
    }
    // The input rows, then the drawn copies, in `order`: assembled in one pass.
    py::object X_out = aug::assemble(np, X_obj, augmented, py::none(), order);
    py::object y_out = aug::assemble(np, y_arr, augmented, py::none(), order);
    if (!order.is_none() && !sw.is_none()) sw = sw[order];
    return py::make_tuple(X_out, y_out, sw);
}

}  // namespace

void exec_histogram_augmentation(py::module_ m) {
    rt::import_module(m, "warnings");
    rt::import_module(m, "numpy", "np");
    rt::import_from(m, "sklearn.base", {"BaseEstimator", "ClassifierMixin", "RegressorMixin", "clone"});
    rt::import_from(m, "sklearn.utils._param_validation",
                    {"Interval", "Real", "StrOptions", "validate_params"});
    rt::import_from(m, "sklearn.utils.validation",
                    {"_check_sample_weight", "_num_samples", "check_array", "check_is_fitted",
                     "check_random_state", "check_X_y"});
    rt::import_from(m, "_meta_estimator_mixins", {"UnwrapMetaEstimatorMixin"}, 1);

    rt::def(m, "_validate_histogram_params",
            {rt::arg("n_bins"), rt::arg("factor"), rt::arg("smoothing_coeff")}, [](rt::Call& c) {
                return py::object(
                    validate_histogram_params(c["n_bins"], c["factor"], c["smoothing_coeff"]));
            });
    rt::def(m, "_ensure_1d_target", {rt::arg("y")},
            [](rt::Call& c) { return ensure_1d_target(c.g("np"), c["y"]); });
    rt::def(m, "_compute_histogram_weights_for_column",
            {rt::arg("values"), rt::arg("bins"), rt::arg("smoothing_coeff")}, [](rt::Call& c) {
                return column_weights(c.g("np"), c.globals(), c["values"], c["bins"],
                                      c["smoothing_coeff"]);
            });
    rt::def(m, "_aggregate_weights", {rt::arg("weight_vectors"), rt::arg("agg")},
            [](rt::Call& c) { return aggregate_weights(c.g("np"), c["weight_vectors"], c["agg"]); });

    namespace texts = docs::histogram_augmentation;
    py::none None;
    py::object str_type = rt::builtin("str");
    auto bins_from_one = [&] { return real_interval(m, py::int_(1), "left"); };
    auto positive = [&] { return real_interval(m, py::float_(0.0), "neither"); };
    auto non_negative = [&] { return real_interval(m, py::float_(0.0), "left"); };
    // The entries from n_bins to agg, shared by the function and both classes.
    auto option_constraints = [&](py::dict& d) {
        d["n_bins"] = rt::list_of({bins_from_one(), str_type, py::str("array-like")});
        d["random_state"] = rt::list_of({py::str("random_state")});
        d["factor"] = rt::list_of({positive()});
        d["shuffle"] = rt::list_of({py::str("boolean")});
        d["smoothing_coeff"] = rt::list_of({non_negative()});
        d["target"] = rt::list_of({str_type});
        d["x_bins"] = rt::list_of({None, bins_from_one(), str_type, py::str("array-like")});
        d["y_bins"] = rt::list_of({None, bins_from_one(), str_type, py::str("array-like")});
        d["agg"] = rt::list_of({str_type});
    };

    py::object fn = rt::make_function(
        m, "histogram_augment",
        {rt::arg("X"), rt::arg("y"), rt::arg("n_bins", py::str("auto")), rt::arg("random_state", None),
         rt::arg("factor", py::float_(10.0)), rt::arg("shuffle", py::bool_(true)),
         rt::arg("smoothing_coeff", py::float_(1.0)), rt::arg("target", py::str("y")),
         rt::arg("x_bins", None), rt::arg("y_bins", None), rt::arg("agg", py::str("geometric")),
         rt::kwonly("sample_weight", None), rt::kwonly("sample_weight_mode", py::str("passthrough"))},
        histogram_augment);
    rt::doc(fn, texts::histogram_augment);  // before the wrapper copies it
    py::dict table;
    table["X"] = rt::list_of({py::str("array-like")});
    table["y"] = rt::list_of({py::str("array-like")});
    option_constraints(table);
    m.attr("histogram_augment") =
        m.attr("validate_params")(table, py::arg("prefer_skip_nested_validation") = true)(fn);

    auto constraints = [&] {
        py::dict d;
        d["estimator"] = rt::list_of({m.attr("BaseEstimator")});
        option_constraints(d);
        d["sample_weight_mode"] = rt::list_of({str_options(m, {"passthrough", "generate"})});
        d["store_augmented"] = rt::list_of({py::str("boolean")});
        return d;
    };
    auto params = [&] {
        return std::vector<rt::Param>{
            rt::arg("estimator"), rt::arg("n_bins", py::str("auto")), rt::arg("random_state", None),
            rt::arg("factor", py::float_(10.0)), rt::arg("shuffle", py::bool_(true)),
            rt::arg("smoothing_coeff", py::float_(1.0)), rt::arg("target", py::str("y")),
            rt::arg("x_bins", None), rt::arg("y_bins", None), rt::arg("agg", py::str("geometric")),
            rt::arg("sample_weight_mode", py::str("passthrough")),
            rt::arg("store_augmented", py::bool_(false))};
    };
    for (bool regressor : {true, false}) {
        aug::MetaEstimator meta;
        meta.name = regressor ? "HistogramAugmentedRegressor" : "HistogramAugmentedClassifier";
        meta.doc = regressor ? texts::HistogramAugmentedRegressor : texts::HistogramAugmentedClassifier;
        meta.doc_pair_parameters = texts::pair_parameters;
        meta.kind = regressor ? MixinTags::Regressor : MixinTags::Classifier;
        meta.params = params();
        meta.constraints = constraints();
        meta.augment = "histogram_augment";
        meta.check_kwargs["multi_output"] = regressor;
        if (regressor) meta.check_kwargs["y_numeric"] = true;
        meta.check_sample_weight = regressor;
        meta.keywords = {{"n_bins"}, {"random_state"}, {"factor"}, {"shuffle"},
                         {"smoothing_coeff"}, {"target"}, {"x_bins"}, {"y_bins"},
                         {"agg"}, {"sample_weight"}, {"sample_weight_mode"}};
        meta.wording = aug::Wording::Fitted;
        meta.predict_check_kwargs["accept_sparse"] = false;
        meta.predict_check_kwargs["ensure_2d"] = true;
        aug::build_meta_estimator(m, meta);
    }
}

}  // namespace tavlo
