#include "tavlo/ensemble/mixture_kernels.hpp"

#include "runtime/semantics.hpp"

namespace tavlo::moe {

namespace {
py::object head(py::handle n) { return py::slice(py::none(), py::reinterpret_borrow<py::object>(n), py::none()); }
}  // namespace

std::optional<py::object> aggregate_native(Strategy, py::handle, py::handle, py::handle, py::handle) {
    return std::nullopt;
}

py::object inverse_distance_columns(py::handle np, py::handle distances, py::handle epsilon) {
    py::object weights = py::float_(1.0) / (py::reinterpret_borrow<py::object>(distances) + epsilon);
    return weights / np.attr("sum")(weights, py::arg("axis") = 0, py::arg("keepdims") = true);
}

std::pair<py::object, py::object> select_confident(py::handle np, py::list means, py::list stds,
                                                   py::handle n_active) {
    py::object all_preds = np.attr("array")(means), all_stds = np.attr("array")(stds);
    py::object take = np.attr("take_along_axis");
    if (py::int_(all_stds.attr("ndim")).cast<long>() == 3) {
        py::object mean_stds = np.attr("mean")(all_stds, py::arg("axis") = 2);
        py::object active = np.attr("argsort")(mean_stds, py::arg("axis") = 0)[head(n_active)];
        py::object gather = active[py::make_tuple(py::ellipsis(), py::none())];
        return {take(all_preds, gather, py::arg("axis") = 0), take(all_stds, gather, py::arg("axis") = 0)};
    }
    py::object active = np.attr("argsort")(all_stds, py::arg("axis") = 0)[head(n_active)];
    return {take(all_preds, active, py::arg("axis") = 0), take(all_stds, active, py::arg("axis") = 0)};
}

std::pair<py::object, py::object> stack_point_answers(py::handle np, py::list answers, bool multi_output) {
    py::list means, stds;
    for (py::handle answer : answers) {
        means.append(answer[py::int_(0)]);
        stds.append(answer[py::int_(1)]);
    }
    if (multi_output)
        return {np.attr("stack")(means, py::arg("axis") = 0), np.attr("stack")(stds, py::arg("axis") = 0)};
    return {np.attr("array")(means).attr("reshape")(-1, 1), np.attr("array")(stds).attr("reshape")(-1, 1)};
}

py::object point_weights(py::handle np, py::handle distances, py::handle active, py::handle i,
                         py::handle epsilon) {
    py::object row = py::reinterpret_borrow<py::object>(active)[i];
    py::object d = py::reinterpret_borrow<py::object>(distances)[py::make_tuple(i, row)];
    py::object weights = py::float_(1.0) / (d + epsilon);
    return weights / np.attr("sum")(weights);
}

}  // namespace tavlo::moe
