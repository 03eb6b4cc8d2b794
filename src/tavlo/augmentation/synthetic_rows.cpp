/*
 * Native helpers for synthetic rows made by interpolating between sample rows and their
 * neighbours. Each helper falls back to numpy, or reports failure, when its inputs do not suit the
 * typed kernels. pick_neighbours reads neighbour indices from a table whose first column is
 * skipped. SyntheticRows works in two steps: prepare checks and holds the arrays and allocates a
 * float64 output of n_input + n_synth rows, then fill writes that output, optionally reordered.
 * group_rows buckets row positions by an integer code.
 */
#include "tavlo/augmentation/synthetic_rows.hpp"

#include "kernels/group.hpp"
#include "kernels/interpolate.hpp"
#include "runtime/threads.hpp"
#include "tavlo/ndarray.hpp"
#include "tavlo/numeric_dtype.hpp"
#include "tavlo/threads.hpp"

namespace tavlo::smote {

namespace {


const std::int64_t* int64_data(const py::array& a) {
    return static_cast<const std::int64_t*>(a.data());
}

}  // namespace

bool float64_vector(py::handle a) { return typed_vector<double>(a).has_value(); }

// The numpy route reads table[:, 1:][base, slot], so slot 0 names the table's second column: base
// [4] and slot [0] give table[4, 1]. When the kernel reports failure, numpy's indexing and errors
// apply.
py::object pick_neighbours(py::handle table_obj, py::handle base, py::handle slot) {
    auto with_numpy = [&] {
        py::slice all{py::none(), py::none(), py::none()}, rest{py::int_(1), py::none(), py::none()};
        py::object neighbours = table_obj[py::make_tuple(all, rest)];
        return py::object(neighbours[py::make_tuple(base, slot)]);
    };
    std::optional<py::array> table_found = exact_ndarray(table_obj);
    std::optional<py::array> b_found = typed_vector<std::int64_t>(base);
    std::optional<py::array> s_found = typed_vector<std::int64_t>(slot);
    if (!table_found || !b_found || !s_found) return with_numpy();
    const py::array &table = *table_found, &b = *b_found, &s = *s_found;
    // The kernel reads the table as a dense row-major int64 block. A strided or non-int64 table,
    // or base and slot of unequal lengths, go to numpy.
    if (table.ndim() != 2 || !has_dtype<std::int64_t>(table) ||
        !(table.flags() & py::array::c_style) || !typed_readable(table) || b.shape(0) != s.shape(0))
        return with_numpy();
    const auto n = static_cast<std::size_t>(b.shape(0));
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(n));
    if (!kernels::pick_neighbours(int64_data(table), static_cast<std::size_t>(table.shape(0)),
                                  static_cast<std::size_t>(table.shape(1)), int64_data(b),
                                  int64_data(s), n, out.mutable_data()))
        return with_numpy();
    return std::move(out);
}

// Returns only the new rows, base + alpha * (neigh - base), with alpha broadcast as a column. A
// base row [0, 10], neighbour [4, 20] and alpha 0.25 give [1, 12.5].
py::object interpolate_with_numpy(py::handle np, py::handle arr, py::handle base,
                                  py::handle neigh, py::handle alpha) {
    py::object base_rows = arr[base];
    py::object neigh_rows = arr[neigh];
    // Integers and booleans are taken as float64 before the difference, so
    // that it cannot wrap around (numpy refuses booleans outright).
    std::optional<py::array> rows_found = exact_ndarray(base_rows);
    // Rows that are not an exact ndarray are taken as kind 'O' and left uncast.
    const char kind = rows_found ? rows_found->dtype().kind() : 'O';
    if (kind == 'b' || kind == 'i' || kind == 'u') {
        py::object float64 = np.attr("float64");
        base_rows = base_rows.attr("astype")(float64);
        neigh_rows = neigh_rows.attr("astype")(float64);
    }
    py::slice all{py::none(), py::none(), py::none()};
    py::object column = alpha[py::make_tuple(all, np.attr("newaxis"))];
    // The difference first, then the product, then the sum.
    py::object difference = neigh_rows - base_rows;
    py::object product = column * difference;
    return base_rows + product;
}

// visit_numeric with an empty lambda serves only as the dtype test. No index is checked here.
bool SyntheticRows::takes(py::handle arr_obj) {
    std::optional<py::array> arr = exact_ndarray(arr_obj);
    return arr && arr->ndim() == 2 && visit_numeric(arr->dtype(), [](auto) {}) && typed_readable(*arr);
}

// The members are set before the length and range checks, so a false return can leave them holding
// these arrays. fill may follow only a true return, which has allocated out_: for example, 100
// input rows and 40 synthetic ones give 140 rows.
bool SyntheticRows::prepare(py::handle arr, py::handle base, py::handle neigh, py::handle alpha) {
    if (!takes(arr) || !typed_vector<std::int64_t>(base) || !typed_vector<std::int64_t>(neigh) ||
        !typed_vector<double>(alpha))
        return false;
    arr_ = py::reinterpret_borrow<py::array>(arr);
    base_ = py::reinterpret_borrow<py::array>(base);
    neigh_ = py::reinterpret_borrow<py::array>(neigh);
    alpha_ = py::reinterpret_borrow<py::array>(alpha);
    const py::ssize_t n_synth = base_.shape(0);
    if (neigh_.shape(0) != n_synth || alpha_.shape(0) != n_synth) return false;
    const auto n_input = static_cast<std::size_t>(arr_.shape(0));
    if (!kernels::order_in_range(int64_data(base_), static_cast<std::size_t>(n_synth), n_input) ||
        !kernels::order_in_range(int64_data(neigh_), static_cast<std::size_t>(n_synth), n_input))
        return false;
    out_ = py::array(py::dtype::of<double>(), {arr_.shape(0) + n_synth, arr_.shape(1)});
    return true;
}

// Returns a null object rather than raising when order is not an int64 vector of exactly n_out
// entries that order_in_range accepts. The same out_ array is returned on each call, so a second
// fill overwrites the first result.
py::object SyntheticRows::fill(py::handle order_obj) {
    const auto n_input = static_cast<std::size_t>(arr_.shape(0));
    const auto n_out = static_cast<std::size_t>(out_.shape(0));
    const std::int64_t* order = nullptr;
    if (!order_obj.is_none()) {
        std::optional<py::array> found = typed_vector<std::int64_t>(order_obj);
        if (!found) return py::object();
        const py::array& order_arr = *found;
        if (static_cast<std::size_t>(order_arr.shape(0)) != n_out) return py::object();
        order = int64_data(order_arr);
        if (!kernels::order_in_range(order, n_out, n_out)) return py::object();
    }
    const auto ncols = static_cast<std::size_t>(arr_.shape(1));
    const char* src = static_cast<const char*>(arr_.data());
    const std::ptrdiff_t row_stride = arr_.strides(0), col_stride = arr_.strides(1);
    const std::int64_t* base = int64_data(base_);
    const std::int64_t* neigh = int64_data(neigh_);
    const auto* alpha = static_cast<const double*>(alpha_.data());
    double* dst = static_cast<double*>(out_.mutable_data());
    visit_numeric(arr_.dtype(), [&](auto tag) {
        using T = decltype(tag);
        auto run = [&] {
            kernels::interpolate_rows<T>(src, row_stride, col_stride, ncols, n_input, base, neigh,
                                         alpha, order, n_out, dst);
        };
        // The GIL is released only when the output has more than kReleaseGil elements.
        rt::without_gil_if(n_out * ncols > kReleaseGil, run);
    });
    return out_;
}

// A codes argument that is not an int64 vector returns groups with ok false and starts empty.
// starts has n_groups + 1 entries; rows is set, and ok made true, only when the kernel succeeds.
Groups group_rows(py::handle codes_obj, std::size_t n_groups) {
    Groups groups;
    std::optional<py::array> found = typed_vector<std::int64_t>(codes_obj);
    if (!found) return groups;
    const py::array& codes = *found;
    const auto n = static_cast<std::size_t>(codes.shape(0));
    groups.starts.resize(n_groups + 1);
    py::array_t<std::int64_t> rows(static_cast<py::ssize_t>(n));
    if (kernels::group_rows(int64_data(codes), n, n_groups, groups.starts.data(), rows.mutable_data()))
        groups.rows = rows, groups.ok = true;
    return groups;
}

}  // namespace tavlo::smote
