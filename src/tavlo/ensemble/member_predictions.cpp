#include "tavlo/ensemble/member_predictions.hpp"

#include <pybind11/numpy.h>

#include <string>

#include "kernels/member_statistics.hpp"
#include "kernels/pairwise_sum.hpp"
#include "runtime/threads.hpp"
#include "tavlo/ndarray.hpp"
#include "tavlo/threads.hpp"

namespace tavlo::voting {

namespace {


// An exact, aligned ndarray of native float64.
bool float64_array(py::handle obj) {
    std::optional<py::array> a = exact_ndarray(obj);
    return a && has_dtype<double>(*a) && typed_readable(*a);
}

// The weights as numpy's average uses them (float64, one per member), or a
// null handle when they are not of a kind handled here.
py::object float64_weights(py::handle np, py::handle weights, std::size_t members) {
    py::object w;
    try {
        w = np.attr("asanyarray")(weights);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return py::object();  // numpy's average raises it again
    }
    std::optional<py::array> found = exact_ndarray(w);
    if (!found) return py::object();
    const py::array& arr = *found;
    if (arr.ndim() != 1 || static_cast<std::size_t>(arr.shape(0)) != members) return py::object();
    if (has_dtype<double>(arr)) return typed_vector<double>(w) ? w : py::object();
    // Smaller floats, integers and booleans: numpy casts them to float64
    // exactly as astype does; it sums a cast array in buffers of 8192, so
    // only shorter ones give the same order.
    const char kind = arr.dtype().kind();
    if (std::string("biuf").find(kind) == std::string::npos || arr.dtype().itemsize() > 8 ||
        members > 8192)
        return py::object();
    return np.attr("ascontiguousarray")(w, py::arg("dtype") = np.attr("float64"));
}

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

// The statistics' results and what the kernel reads besides the predictions.
struct Statistics {
    kernels::MemberStatistics s{};
    py::object weights;  // keeps the float64 weights alive
    py::array_t<double> mean, spread;
};

// Fills in the weights of `st.s` (rows, members, outputs and layout set)
// and allocates the results, the mean shaped `shape`; false when the numpy
// formulation has to run.
bool prepare(py::handle np, py::handle weights, bool return_std,
             const std::vector<py::ssize_t>& shape, Statistics& st) {
    // numpy's underflow setting is the one condition that a finite result
    // does not reveal.
    if (!py::str(np.attr("geterr")()["under"]).equal(py::str("ignore"))) return false;
    kernels::MemberStatistics& s = st.s;
    if (!weights.is_none()) {
        st.weights = float64_weights(np, weights, s.members);
        if (!st.weights) return false;
        s.weights = static_cast<const double*>(py::reinterpret_borrow<py::array>(st.weights).data());
        s.scale = kernels::numpy_sum([&s](std::size_t j) { return s.weights[j]; }, s.members);
        if (s.scale == 0.0) return false;  // numpy's ZeroDivisionError
    }
    st.mean = py::array_t<double>(shape);
    s.mean = st.mean.mutable_data();
    if (return_std) {
        st.spread = py::array_t<double>(shape);
        s.spread = st.spread.mutable_data();
    }
    return true;
}

// Runs `kernel(s, n_threads)` and hands back the results, or a null handle
// when a value was not finite (numpy warns about those).
template <class Kernel>
py::object run(Statistics& st, bool return_std, Kernel&& kernel) {
    const kernels::MemberStatistics& s = st.s;
    const std::size_t n = s.rows * s.members * s.outputs;
    const int threads = tavlo::thread_count(n);
    bool finite = true;
    rt::without_gil_if(n >= kReleaseGil, [&] { finite = kernel(s, threads); });
    if (!finite) return py::object();
    if (!return_std) return std::move(st.mean);
    return py::make_tuple(st.mean, st.spread);
}

}  // namespace

std::optional<Answers> native_answers(const std::vector<py::object>& predictions) {
    if (predictions.empty() || !float64_array(predictions[0])) return std::nullopt;
    auto first = py::reinterpret_borrow<py::array>(predictions[0]);
    Answers answers;
    answers.ndim = first.ndim();
    if (answers.ndim != 1 && answers.ndim != 2) return std::nullopt;
    answers.rows = first.shape(0);
    answers.outputs = answers.ndim == 2 ? first.shape(1) : 1;
    answers.members.reserve(predictions.size());
    for (const py::object& p : predictions) {
        if (!float64_array(p)) return std::nullopt;
        auto a = py::reinterpret_borrow<py::array>(p);
        if (a.ndim() != answers.ndim || a.shape(0) != answers.rows ||
            (answers.ndim == 2 && a.shape(1) != answers.outputs))
            return std::nullopt;
        answers.members.push_back({static_cast<const char*>(a.data()), a.strides(0),
                                   answers.ndim == 2 ? a.strides(1) : 0});
    }
    answers.arrays = predictions;
    return answers;
}

py::object stack_answers(const Answers& answers) {
    const std::size_t n = answers.members.size();
    const auto rows = static_cast<std::size_t>(answers.rows);
    const auto outputs = static_cast<std::size_t>(answers.outputs);
    const auto count = static_cast<py::ssize_t>(n);
    const bool planes = answers.ndim == 2;
    // numpy's stack along axis 1: (rows, members); along axis 0, then its
    // (1, 0, 2) transpose (a view).
    py::array_t<double> out =
        planes ? py::array_t<double>({count, answers.rows, answers.outputs})
               : py::array_t<double>({answers.rows, count});
    double* dst = out.mutable_data();
    const std::size_t size = rows * n * outputs;
    const int threads = tavlo::thread_count(size);
    rt::without_gil_if(size >= kReleaseGil, [&] {
        kernels::stack_members(answers.members.data(), n, rows, outputs, planes, dst, threads);
    });
    if (!planes) return std::move(out);
    return out.attr("transpose")(1, 0, 2);
}

py::object weighted_statistics(py::handle np, py::handle predictions, py::handle weights,
                               bool return_std) {
    if (!float64_array(predictions)) return py::object();
    auto a = py::reinterpret_borrow<py::array>(predictions);
    Statistics st;
    kernels::MemberStatistics& s = st.s;
    if ((a.ndim() != 2 && a.ndim() != 3) || a.shape(1) < 1 || !member_layout(a, s.layout))
        return py::object();
    s.rows = static_cast<std::size_t>(a.shape(0));
    s.members = static_cast<std::size_t>(a.shape(1));
    s.outputs = a.ndim() == 3 ? static_cast<std::size_t>(a.shape(2)) : 1;
    s.predictions = static_cast<const double*>(a.data());
    std::vector<py::ssize_t> shape{a.shape(0)};
    if (a.ndim() == 3) shape.push_back(a.shape(2));
    if (!prepare(np, weights, return_std, shape, st)) return py::object();
    return run(st, return_std, [](const kernels::MemberStatistics& s, int threads) {
        return kernels::member_statistics(s, threads);
    });
}

py::object answer_statistics(py::handle np, const Answers& answers, py::handle weights,
                             bool return_std) {
    // The layout weighted_statistics finds in stack_answers' result: rows
    // for one dimension each; the transpose of planes for two, where numpy
    // sees it as not C-contiguous (several rows, several members, outputs).
    Statistics st;
    kernels::MemberStatistics& s = st.s;
    s.rows = static_cast<std::size_t>(answers.rows);
    s.members = answers.members.size();
    s.outputs = static_cast<std::size_t>(answers.outputs);
    std::vector<py::ssize_t> shape{answers.rows};
    if (answers.ndim == 1) {
        s.layout = kernels::MemberLayout::Rows;
    } else {
        if (s.rows < 2 || s.members < 2 || s.outputs < 1) return py::object();
        s.layout = kernels::MemberLayout::Planes;
        shape.push_back(answers.outputs);
    }
    if (!prepare(np, weights, return_std, shape, st)) return py::object();
    const kernels::MemberPrediction* members = answers.members.data();
    return run(st, return_std, [members](const kernels::MemberStatistics& s, int threads) {
        return kernels::answer_statistics(members, s, threads);
    });
}

}  // namespace tavlo::voting
