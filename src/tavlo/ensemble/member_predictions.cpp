#include "tavlo/ensemble/member_predictions.hpp"

#include <pybind11/numpy.h>

#include "kernels/member_stack.hpp"
#include "kernels/member_statistics.hpp"
#include "kernels/pairwise_sum.hpp"
#include "runtime/semantics.hpp"
#include "runtime/threads.hpp"
#include "tavlo/ndarray.hpp"

namespace tavlo::voting {

namespace {

// Larger arrays are worked on without the GIL.
constexpr std::size_t kReleaseGil = 1 << 16;

// An exact, aligned ndarray of native float64.
bool float64_array(py::handle obj) {
    std::optional<py::array> a = exact_ndarray(obj);
    return a && a->dtype().is(py::dtype::of<double>()) && typed_readable(*a);
}

// The weights as numpy's average uses them (float64, one per member), or a
// null handle when they are not of a kind handled here.
py::object float64_weights(py::handle np, py::handle weights, std::size_t members) {
    py::object w;
    try {
        w = np.attr("asanyarray")(weights);
    } catch (py::error_already_set&) {
        return py::object();  // numpy's average raises it again
    }
    std::optional<py::array> found = exact_ndarray(w);
    if (!found) return py::object();
    const py::array& arr = *found;
    if (arr.ndim() != 1 || static_cast<std::size_t>(arr.shape(0)) != members) return py::object();
    if (arr.dtype().is(py::dtype::of<double>())) return typed_vector<double>(w) ? w : py::object();
    // Smaller floats, integers and booleans: numpy casts them to float64
    // exactly as astype does; it sums a cast array in buffers of 8192, so
    // only shorter ones give the same order.
    const char kind = arr.dtype().kind();
    if (std::string("biuf").find(kind) == std::string::npos || arr.dtype().itemsize() > 8 ||
        members > 8192)
        return py::object();
    return np.attr("ascontiguousarray")(w, py::arg("dtype") = np.attr("float64"));
}

}  // namespace

py::object stack_predictions(const std::vector<py::object>& predictions) {
    if (predictions.empty() || !float64_array(predictions[0])) return py::object();
    auto first = py::reinterpret_borrow<py::array>(predictions[0]);
    const py::ssize_t ndim = first.ndim();
    if (ndim != 1 && ndim != 2) return py::object();
    std::vector<kernels::MemberPrediction> members;
    members.reserve(predictions.size());
    for (const py::object& p : predictions) {
        if (!float64_array(p)) return py::object();
        auto a = py::reinterpret_borrow<py::array>(p);
        if (a.ndim() != ndim || a.shape(0) != first.shape(0) ||
            (ndim == 2 && a.shape(1) != first.shape(1)))
            return py::object();
        members.push_back({static_cast<const char*>(a.data()), a.strides(0),
                           ndim == 2 ? a.strides(1) : 0});
    }
    const std::size_t n = members.size();
    const auto rows = static_cast<std::size_t>(first.shape(0));
    const py::ssize_t count = static_cast<py::ssize_t>(n);
    if (ndim == 1) {
        // numpy's stack along axis 1: (rows, members).
        py::array_t<double> out({first.shape(0), count});
        double* dst = out.mutable_data();
        rt::without_gil_if(rows * n >= kReleaseGil, [&] { kernels::interleave_members(members.data(), n, rows, dst); });
        return std::move(out);
    }
    // numpy's stack along axis 0, then its (1, 0, 2) transpose (a view).
    const auto outputs = static_cast<std::size_t>(first.shape(1));
    py::array_t<double> stacked({count, first.shape(0), first.shape(1)});
    double* dst = stacked.mutable_data();
    rt::without_gil_if(rows * n * outputs >= kReleaseGil,
                      [&] { kernels::concatenate_members(members.data(), n, rows, outputs, dst); });
    return stacked.attr("transpose")(1, 0, 2);
}

namespace {

// How numpy's reductions over axis 1 walk the array, for the layouts
// handled here.
bool member_layout(const py::array& a, kernels::MemberLayout& layout) {
    if (a.flags() & py::array::c_style) {
        layout = kernels::MemberLayout::Rows;
        return true;
    }
    // The transpose of a C-contiguous (members, rows[, outputs]) array.
    const py::ssize_t item = static_cast<py::ssize_t>(sizeof(double));
    const py::ssize_t outputs = a.ndim() == 3 ? a.shape(2) : 1;
    const bool planes = a.strides(0) == item * outputs && a.strides(1) == item * outputs * a.shape(0) &&
                        (a.ndim() == 2 || a.strides(2) == item);
    layout = kernels::MemberLayout::Planes;
    return planes;
}

}  // namespace

py::object weighted_statistics(py::handle np, py::handle predictions, py::handle weights,
                               bool return_std) {
    if (!float64_array(predictions)) return py::object();
    auto a = py::reinterpret_borrow<py::array>(predictions);
    kernels::MemberLayout layout;
    if ((a.ndim() != 2 && a.ndim() != 3) || a.shape(1) < 1 || !member_layout(a, layout))
        return py::object();
    // numpy's underflow setting is the one condition that a finite result
    // does not reveal.
    if (!py::str(np.attr("geterr")()["under"]).equal(py::str("ignore"))) return py::object();

    kernels::MemberStatistics s{};
    s.layout = layout;
    s.rows = static_cast<std::size_t>(a.shape(0));
    s.members = static_cast<std::size_t>(a.shape(1));
    s.outputs = a.ndim() == 3 ? static_cast<std::size_t>(a.shape(2)) : 1;
    s.predictions = static_cast<const double*>(a.data());
    py::object w;
    if (!weights.is_none()) {
        w = float64_weights(np, weights, s.members);
        if (!w) return py::object();
        s.weights = static_cast<const double*>(py::reinterpret_borrow<py::array>(w).data());
        s.scale = kernels::numpy_sum([&s](std::size_t j) { return s.weights[j]; }, s.members);
        if (s.scale == 0.0) return py::object();  // numpy's ZeroDivisionError
    }
    std::vector<py::ssize_t> shape{a.shape(0)};
    if (a.ndim() == 3) shape.push_back(a.shape(2));
    py::array_t<double> mean(shape);
    py::array_t<double> spread;
    s.mean = mean.mutable_data();
    if (return_std) {
        spread = py::array_t<double>(shape);
        s.spread = spread.mutable_data();
    }
    bool finite = true;
    rt::without_gil_if(s.rows * s.members * s.outputs >= kReleaseGil,
                      [&] { finite = kernels::member_statistics(s); });
    if (!finite) return py::object();  // numpy warns about these
    if (!return_std) return std::move(mean);
    return py::make_tuple(mean, spread);
}

}  // namespace tavlo::voting
