/*
 * Runs each numeric step of the mixture of experts natively when its inputs are exact,
 * C-contiguous, aligned float64 (or int64) ndarrays, and otherwise builds the same result from
 * numpy calls. The native branches read raw buffers, write fresh arrays and release the GIL once
 * the element count reaches kReleaseGil. Confidence routing goes plain_answers, ranking_keys, then
 * a kernel pass over the rows. That pass flags rows whose expert order it cannot settle (equal
 * keys or NaN), and order_flagged hands those rows to numpy's argsort before they are placed or
 * combined. If that hand-off fails, the whole step is redone by numpy.
 */
#include "tavlo/ensemble/mixture_kernels.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kernels/expert_stacks.hpp"
#include "kernels/pairwise_sum.hpp"
#include "kernels/parallel.hpp"
#include "runtime/semantics.hpp"
#include "runtime/threads.hpp"
#include "tavlo/ndarray.hpp"
#include "tavlo/threads.hpp"

namespace tavlo::moe {

namespace {

// Rows are shared out among threads in blocks of this many.
constexpr std::size_t kShareRows = 1024;

// slice(None, n, None), the [:n_active] applied to argsort's result, so Python's slicing rules
// decide how many experts a count keeps.
py::object head(py::handle n) { return py::slice(py::none(), py::reinterpret_borrow<py::object>(n), py::none()); }

// The object as an exact numpy ndarray of `T`, C-contiguous and aligned
// (the kernels read it as a plain T buffer); empty otherwise.
template <class T>
std::optional<py::array_t<T>> plain(py::handle obj) {
    // Anything else (a subclass, another dtype, a strided view) is refused rather than converted,
    // so the numpy branch sees the caller's object unchanged.
    std::optional<py::array> arr = exact_ndarray(obj);
    if (!arr || !has_dtype<T>(*arr) || !(arr->flags() & py::array::c_style) ||
        !typed_readable(*arr))
        return std::nullopt;
    // The borrowed handle refers to the caller's array, so the kernels read its buffer in place.
    return py::reinterpret_borrow<py::array_t<T>>(obj);
}

// A Python float (numpy's float64 scalars included) as a double.
std::optional<double> real(py::handle obj) {
    // PyFloat_Check admits subclasses, which lets numpy's float64 scalars through; ints and
    // float32 scalars fall back to numpy.
    if (!PyFloat_Check(obj.ptr())) return std::nullopt;
    return PyFloat_AS_DOUBLE(obj.ptr());
}

std::vector<py::ssize_t> shape_of(const py::array& a) { return {a.shape(), a.shape() + a.ndim()}; }

// Row i of a 2-D int64 array, whatever its strides (argsort's column slice).
std::optional<std::vector<std::int64_t>> index_row(py::handle obj, py::ssize_t i) {
    // The element at (i, r) is read at byte offset i * strides(0) + r * strides(1), so column
    // slices and other strided views work without a copy.
    std::optional<py::array> found = exact_ndarray(obj);
    if (!found) return std::nullopt;
    const py::array& arr = *found;
    // A negative i is refused rather than counted from the end, leaving Python's indexing to the
    // caller's fallback.
    if (!has_dtype<std::int64_t>(arr) || arr.ndim() != 2 || i < 0 || i >= arr.shape(0) ||
        !typed_readable(arr))
        return std::nullopt;
    std::vector<std::int64_t> row(static_cast<std::size_t>(arr.shape(1)));
    const char* base = static_cast<const char*>(arr.data()) + i * arr.strides(0);
    for (std::size_t r = 0; r < row.size(); ++r)
        row[r] = *reinterpret_cast<const std::int64_t*>(base + static_cast<py::ssize_t>(r) * arr.strides(1));
    return row;
}

}  // namespace

std::optional<py::object> aggregate_native(Strategy strategy, py::handle means_obj, py::handle stds_obj,
                                           py::handle weights_obj, py::handle epsilon_obj) {
    auto means = plain<double>(means_obj), stds = plain<double>(stds_obj);
    // The stack needs the expert axis plus at least one more, identical shapes for means and stds,
    // and at least one expert; 1-D stacks go to numpy.
    if (!means || !stds || means->ndim() < 2 || shape_of(*means) != shape_of(*stds) || means->shape(0) < 1)
        return std::nullopt;
    double epsilon = 0.0;
    // The simple strategy never reads epsilon, so its epsilon_obj may be None.
    if (strategy != Strategy::Simple) {
        auto e = real(epsilon_obj);
        if (!e) return std::nullopt;
        epsilon = *e;
    }
    const std::size_t k = static_cast<std::size_t>(means->shape(0));
    // m is the count of values per expert; means of shape (3, 100, 2) give k = 3 and m = 200.
    const std::size_t m = static_cast<std::size_t>(means->size()) / k;
    std::optional<py::array_t<double>> weights;
    if (strategy == Strategy::Mixture) {
        weights = plain<double>(weights_obj);
        if (!weights || weights->ndim() != 1 || static_cast<std::size_t>(weights->shape(0)) != k)
            return std::nullopt;
    }
    // The outputs drop the expert axis: (3, 100, 2) stacks give (100, 2) results.
    std::vector<py::ssize_t> out_shape(means->shape() + 1, means->shape() + means->ndim());
    py::array_t<double> out_mean(out_shape), out_std(out_shape);
    const double* mp = means->data();
    const double* sp = stds->data();
    const double* wp = weights ? weights->data() : nullptr;
    double* om = out_mean.mutable_data();
    double* os = out_std.mutable_data();
    // The kernels touch only the raw pointers, whose arrays this frame keeps alive, so the GIL can
    // be released for large stacks.
    rt::without_gil_if(k * m >= kReleaseGil, [&] {
        switch (strategy) {
            case Strategy::Simple: kernels::simple_aggregation(mp, sp, k, m, om, os); break;
            case Strategy::InverseVariance: kernels::inverse_variance_aggregation(mp, sp, k, m, epsilon, om, os); break;
            case Strategy::Mixture: kernels::mixture_aggregation(mp, sp, wp, k, m, epsilon, om, os); break;
        }
    });
    return py::object(py::make_tuple(out_mean, out_std));
}

py::object normalized_weights(py::handle np, py::handle weights) {
    // Conversion happens only when the weights are not already a plain float64 array.
    py::object w = plain<double>(weights) ? py::reinterpret_borrow<py::object>(weights)
                                          : py::object(rt::attr(np, "asarray")(weights));
    // Empty or multi-dimensional weights take the numpy expression below.
    if (auto plain_w = plain<double>(w); plain_w && plain_w->ndim() == 1 && plain_w->shape(0) > 0) {
        const std::size_t k = static_cast<std::size_t>(plain_w->shape(0));
        const double* wk = plain_w->data();
        // numpy_sum adds in numpy's pairwise order, so the total matches np.sum's rounding;
        // weights [1, 3] give a total of 4 and the result [0.25, 0.75].
        const double total = kernels::numpy_sum([wk](std::size_t i) { return wk[i]; }, k);
        py::array_t<double> out(static_cast<py::ssize_t>(k));
        for (std::size_t i = 0; i < k; ++i) out.mutable_data()[i] = plain_w->data()[i] / total;
        return out;
    }
    return w / rt::attr(np, "sum")(w);
}

py::object uniform_weights(py::handle np, py::ssize_t n) {
    // Each weight is 1.0 / n, so n = 4 gives four weights of 0.25. A count of zero or less is left
    // to numpy's ones(n) / n.
    if (n > 0) {
        py::array_t<double> out(n);
        for (py::ssize_t i = 0; i < n; ++i) out.mutable_data()[i] = 1.0 / static_cast<double>(n);
        return out;
    }
    return rt::attr(np, "ones")(n) / py::int_(n);
}

py::object inverse_distance_columns(py::handle np, py::handle distances, py::handle epsilon) {
    auto d = plain<double>(distances);
    auto e = real(epsilon);
    // A 2-D float64 array with at least one row and a Python float epsilon take the kernel. A
    // column [1, 3] with epsilon 0 inverts to [1, 1/3], sums to 4/3 and becomes [0.75, 0.25].
    if (d && e && d->ndim() == 2 && d->shape(0) > 0) {
        const auto n = static_cast<std::size_t>(d->shape(0)), c = static_cast<std::size_t>(d->shape(1));
        py::array_t<double> out(shape_of(*d));
        const double* dp = d->data();
        double* op = out.mutable_data();
        rt::without_gil_if(n * c >= kReleaseGil, [&] { kernels::inverse_distance_columns(dp, n, c, *e, op); });
        return std::move(out);
    }
    py::object weights = py::float_(1.0) / (py::reinterpret_borrow<py::object>(distances) + epsilon);
    return weights / rt::attr(np, "sum")(weights, py::arg("axis") = 0, py::arg("keepdims") = true);
}

namespace {

std::pair<py::object, py::object> select_with_numpy(py::handle np, py::list means, py::list stds,
                                                    py::handle n_active) {
    // Stacking gives (E, n) or (E, n, outputs). For three dimensions, experts are ranked by their
    // standard deviation averaged over axis 2.
    py::object all_preds = rt::attr(np, "array")(means), all_stds = rt::attr(np, "array")(stds);
    py::object take = rt::attr(np, "take_along_axis");
    if (py::int_(rt::attr(all_stds, "ndim")).cast<long>() == 3) {
        py::object mean_stds = rt::attr(np, "mean")(all_stds, py::arg("axis") = 2);
        // argsort over axis 0 orders the experts for each row, and head keeps the first n_active
        // of that order.
        py::object active = rt::attr(np, "argsort")(mean_stds, py::arg("axis") = 0)[head(n_active)];
        // A trailing axis lets take_along_axis broadcast each row's choice across all outputs.
        py::object gather = active[py::make_tuple(py::ellipsis(), py::none())];
        return {take(all_preds, gather, py::arg("axis") = 0), take(all_stds, gather, py::arg("axis") = 0)};
    }
    py::object active = rt::attr(np, "argsort")(all_stds, py::arg("axis") = 0)[head(n_active)];
    return {take(all_preds, active, py::arg("axis") = 0), take(all_stds, active, py::arg("axis") = 0)};
}

// The slice [:n_active] of E sorted experts: how many it keeps.
std::size_t kept(py::handle n_active, std::size_t E) {
    // PyNumber_Index refuses floats with the TypeError that slicing would raise.
    PyObject* index = PyNumber_Index(n_active.ptr());
    if (!index) throw py::error_already_set();
    const py::ssize_t wanted = py::reinterpret_steal<py::int_>(index).cast<py::ssize_t>();
    // A negative count becomes 0 here, which sends both callers to numpy, where the slice counts
    // from the end instead.
    return std::min<std::size_t>(static_cast<std::size_t>(std::max<py::ssize_t>(wanted, 0)), E);
}

// The ranking keys: the standard deviations, or their mean over the outputs
// (numpy's own reduction, expert by expert, as over the stacked axis 2);
// nullopt if numpy's mean is not a plain float64 array.
std::optional<std::vector<py::array_t<double>>> ranking_keys(py::handle np, const Answers& a) {
    // One output per row: the standard deviations are the keys themselves.
    if (a.shape.size() == 1) return a.stds;
    std::vector<py::array_t<double>> keys;
    for (const py::array_t<double>& s : a.stds) {
        // Each expert's (n, outputs) array reduced over axis 1 gives the same (n,) key that axis 2
        // of the stacked array would.
        auto key = plain<double>(rt::attr(np, "mean")(s, py::arg("axis") = 1));
        if (!key) return std::nullopt;
        keys.push_back(*key);
    }
    return keys;
}

// Rows whose choice the kernels left to numpy's argsort: for each of them,
// in turn, place(row, experts) with its k experts in numpy's order.
template <class Place>
bool order_flagged(py::handle np, const std::vector<py::array_t<double>>& keys, const std::vector<std::uint8_t>& flag,
                   std::size_t k, Place place) {
    std::vector<std::int64_t> rows;
    for (std::size_t j = 0; j < flag.size(); ++j)
        if (flag[j]) rows.push_back(static_cast<std::int64_t>(j));
    // The flagged rows as an int64 index, so each key is fancy-indexed down to those rows alone.
    py::array_t<std::int64_t> rows_arr(static_cast<py::ssize_t>(rows.size()), rows.data());
    py::list sub;
    for (const py::array_t<double>& key : keys) sub.append(key[rows_arr]);
    auto order = plain<std::int64_t>(
        rt::attr(np, "ascontiguousarray")(rt::attr(np, "argsort")(rt::attr(np, "array")(sub), py::arg("axis") = 0)));
    if (!order) return false;
    std::vector<std::int64_t> experts(k);
    for (std::size_t q = 0; q < rows.size(); ++q) {
        // The order is (E, flagged rows) in C order, so expert r of flagged row q sits at r *
        // rows.size() + q; only the first k are used.
        for (std::size_t r = 0; r < k; ++r) experts[r] = order->data()[r * rows.size() + q];
        place(static_cast<std::size_t>(rows[q]), experts.data());
    }
    return true;
}

std::vector<const double*> data_of(const std::vector<py::array_t<double>>& arrays) {
    std::vector<const double*> out;
    for (const py::array_t<double>& a : arrays) out.push_back(a.data());
    return out;
}

}  // namespace

std::optional<Answers> plain_answers(py::list means, py::list stds) {
    Answers a;
    const std::size_t E = py::len(means);
    // An empty list, or one whose stds count differs from its means count, is refused.
    if (E == 0 || py::len(stds) != E) return std::nullopt;
    for (std::size_t e = 0; e < E; ++e) {
        auto m = plain<double>(means[e]), s = plain<double>(stds[e]);
        // Expert 0 fixes the shape, and every later expert must match it exactly.
        if (!m || !s || (m->ndim() != 1 && m->ndim() != 2) || shape_of(*m) != shape_of(*s) ||
            (e > 0 && shape_of(*m) != a.shape))
            return std::nullopt;
        a.shape = shape_of(*m);
        a.means.push_back(*m);
        a.stds.push_back(*s);
    }
    // Zero rows are refused so that shape[0] can size the per-row flags and shares.
    if (a.shape[0] == 0) return std::nullopt;
    return a;
}

std::pair<py::object, py::object> select_confident(py::handle np, py::list means, py::list stds,
                                                   py::handle n_active) {
    // Native when every answer is a plain float64 array of one shape, (n,)
    // or (n, outputs): no stacking, a partial sort per row.
    std::optional<Answers> a = plain_answers(means, stds);
    if (!a) return select_with_numpy(np, means, stds, n_active);
    const std::size_t E = a->means.size();
    const std::size_t k = kept(n_active, E);
    // A count that keeps no experts is left to numpy, which builds the empty or negatively sliced
    // stacks.
    if (k == 0) return select_with_numpy(np, means, stds, n_active);
    const auto n = static_cast<std::size_t>(a->shape[0]);
    // A 1-D answer counts as a single output per row.
    const std::size_t o = a->shape.size() == 2 ? static_cast<std::size_t>(a->shape[1]) : 1;
    auto key_arr = ranking_keys(np, *a);
    if (!key_arr) return select_with_numpy(np, means, stds, n_active);
    std::vector<const double*> keys = data_of(*key_arr), m_ptr = data_of(a->means), s_ptr = data_of(a->stds);

    std::vector<py::ssize_t> out_shape{static_cast<py::ssize_t>(k)};
    out_shape.insert(out_shape.end(), a->shape.begin(), a->shape.end());
    py::array_t<double> active_preds(out_shape), active_stds(out_shape);
    double* ap = active_preds.mutable_data();
    double* as = active_stds.mutable_data();
    // One flag per row: the kernel sets it where the keys do not fix an order, and returns how
    // many it set.
    std::vector<std::uint8_t> flag(n);
    std::size_t flagged = 0;
    rt::without_gil_if(n * E >= kReleaseGil, [&] {
        flagged = kernels::select_confident(keys.data(), m_ptr.data(), s_ptr.data(), E, n, o, k, ap, as,
                                            flag.data());
    });
    // Rows with equal keys (or NaN): numpy's argsort decides their order.
    if (flagged && !order_flagged(np, *key_arr, flag, k, [&](std::size_t row, const std::int64_t* experts) {
            // place_experts writes the flagged row's k means and stds in the order numpy's argsort
            // gave.
            kernels::place_experts(m_ptr.data(), s_ptr.data(), n, o, row, experts, k, ap, as);
        }))
        return select_with_numpy(np, means, stds, n_active);
    return {active_preds, active_stds};
}

std::optional<py::object> combine_confident(py::handle np, const Answers& a, py::handle n_active, Strategy how,
                                            double epsilon) {
    const std::size_t E = a.means.size();
    const std::size_t k = kept(n_active, E);
    const auto n = static_cast<std::size_t>(a.shape[0]);
    const std::size_t o = a.shape.size() == 2 ? static_cast<std::size_t>(a.shape[1]) : 1;
    // One value to combine sums its experts pairwise in numpy, not in order.
    if (k == 0 || std::min(k + 1, E) > kernels::kMaxSlots || n * o < 2) return std::nullopt;
    auto key_arr = ranking_keys(np, a);
    if (!key_arr) return std::nullopt;
    std::vector<const double*> keys = data_of(*key_arr), m_ptr = data_of(a.means), s_ptr = data_of(a.stds);
    const kernels::ExpertAnswers answers{m_ptr.data(), s_ptr.data(), keys.data(), E, n, o};

    py::array_t<double> out_mean(a.shape), out_std(a.shape);
    double* om = out_mean.mutable_data();
    double* os = out_std.mutable_data();
    std::vector<std::uint8_t> flag(n);
    const int threads = thread_count(n * E);
    // Rows are split into blocks of kShareRows among the threads. Each share writes only its own
    // flagged[s] count and its own rows of flag and the outputs, so the shares need no locking.
    std::vector<std::size_t> flagged(kernels::shares(n, kShareRows, threads));
    rt::without_gil_if(n * E >= kReleaseGil, [&] {
        kernels::for_each_share(n, kShareRows, threads, [&](std::size_t s, std::size_t begin, std::size_t end) {
            flagged[s] = kernels::combine_confident(answers, k, how, epsilon, begin, end, om, os, flag.data());
        });
    });
    // Rows with equal keys (or NaN): numpy's argsort decides their order.
    const bool any_flagged = std::any_of(flagged.begin(), flagged.end(), [](std::size_t f) { return f > 0; });
    if (any_flagged && !order_flagged(np, *key_arr, flag, k, [&](std::size_t row, const std::int64_t* experts) {
            // combine_row recomputes the flagged row with numpy's expert order, overwriting what
            // the threaded pass wrote for it.
            kernels::combine_row(answers, row, experts, k, how, epsilon, om, os);
        }))
        return std::nullopt;
    return py::object(py::make_tuple(out_mean, out_std));
}

namespace {

// The answers' items as one float64 value each (all floats, or all
// one-element float64 arrays: numpy refuses a mixture of the two as a ragged
// list), or as (1, o) rows; nullopt for anything else.
std::optional<py::array_t<double>> stack_items(py::list answers, int item, bool multi_output) {
    const std::size_t k = py::len(answers);
    std::vector<double> values;
    std::size_t o = 0, floats = 0;
    for (std::size_t i = 0; i < k; ++i) {
        py::object v = answers[i][py::int_(item)];
        if (!multi_output) {
            // np.float64 scalars pass real but are not ndarrays, so they count as floats here.
            if (auto x = real(v); x && !py::isinstance<py::array>(v)) {
                if (++floats != i + 1) return std::nullopt;
                values.push_back(*x);
                continue;
            }
            if (floats > 0) return std::nullopt;
            auto a = plain<double>(v);
            if (!a || a->ndim() != 1 || a->shape(0) != 1) return std::nullopt;
            values.push_back(a->data()[0]);
        } else {
            auto a = plain<double>(v);
            // Several outputs: each item must be a (1, o) float64 array with the same o as item 0,
            // and k items stack to (k, 1, o).
            if (!a || a->ndim() != 2 || a->shape(0) != 1 || (i > 0 && static_cast<std::size_t>(a->shape(1)) != o))
                return std::nullopt;
            o = static_cast<std::size_t>(a->shape(1));
            values.insert(values.end(), a->data(), a->data() + o);
        }
    }
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(k), 1};
    if (multi_output) shape.push_back(static_cast<py::ssize_t>(o));
    py::array_t<double> out(shape);
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

}  // namespace

std::pair<py::object, py::object> stack_point_answers(py::handle np, py::list answers, bool multi_output) {
    // An empty list skips the native path; numpy decides what stacking nothing gives.
    if (py::len(answers) > 0) {
        auto means = stack_items(answers, 0, multi_output), stds = stack_items(answers, 1, multi_output);
        if (means && stds) return {*means, *stds};
    }
    py::list means, stds;
    for (py::handle answer : answers) {
        means.append(answer[py::int_(0)]);
        stds.append(answer[py::int_(1)]);
    }
    if (multi_output)
        return {rt::attr(np, "stack")(means, py::arg("axis") = 0), rt::attr(np, "stack")(stds, py::arg("axis") = 0)};
    // One output: the items become a (k, 1) column, whatever mix numpy's array accepts.
    return {rt::attr(np, "array")(means).attr("reshape")(-1, 1), rt::attr(np, "array")(stds).attr("reshape")(-1, 1)};
}

std::optional<std::vector<std::int64_t>> expert_numbers(py::handle active, py::handle i) {
    // Only an exact int row number is read natively; bools and numpy integer scalars return
    // nullopt.
    if (!PyLong_CheckExact(i.ptr())) return std::nullopt;
    return index_row(active, i.cast<py::ssize_t>());
}

py::object point_weights(py::handle np, py::handle distances, py::handle active, py::handle i,
                         py::handle epsilon) {
    auto d = plain<double>(distances);
    auto e = real(epsilon);
    // The native path needs float64 distances of shape (rows, E), a Python float epsilon and an
    // exact int row.
    if (d && e && d->ndim() == 2 && PyLong_CheckExact(i.ptr())) {
        const py::ssize_t row = i.cast<py::ssize_t>();
        auto experts = index_row(active, row);
        // A row past the distances' end falls through to numpy's indexing.
        if (experts && row < d->shape(0)) {
            const auto E = static_cast<std::int64_t>(d->shape(1));
            py::array_t<double> w(static_cast<py::ssize_t>(experts->size()));
            double* wp = w.mutable_data();
            bool in_range = true;
            for (std::size_t r = 0; r < experts->size(); ++r) {
                const std::int64_t x = (*experts)[r];
                // An expert number outside [0, E) abandons the native weights, leaving numpy's
                // indexing to wrap or raise.
                if (x < 0 || x >= E) {
                    in_range = false;
                    break;
                }
                // The distances are C-contiguous, so entry (row, x) sits at row * E + x.
                wp[r] = 1.0 / (d->data()[row * E + x] + *e);
            }
            if (in_range && !experts->empty()) {
                const double total =
                    kernels::numpy_sum([wp](std::size_t i) { return wp[i]; }, experts->size());
                for (std::size_t r = 0; r < experts->size(); ++r) wp[r] = wp[r] / total;
                return std::move(w);
            }
        }
    }
    py::object row = py::reinterpret_borrow<py::object>(active)[i];
    // Fancy indexing with the row's expert numbers picks out those experts' distances for row i.
    py::object dist = py::reinterpret_borrow<py::object>(distances)[py::make_tuple(i, row)];
    py::object weights = py::float_(1.0) / (dist + epsilon);
    return weights / rt::attr(np, "sum")(weights);
}

}  // namespace tavlo::moe
