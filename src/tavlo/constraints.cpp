/*
 * Builds scikit-learn parameter-validation constraints through module m's Interval, Real, Integral
 * and StrOptions: intervals bounded only below, with no upper limit, and a set of allowed strings
 * where duplicates collapse.
 */
#include "tavlo/constraints.hpp"

namespace tavlo {

py::object real_interval(py::module_ m, py::object lower, const char* closed) {
    return m.attr("Interval")(m.attr("Real"), lower, py::none(), py::arg("closed") = closed);
}

py::object integral_interval(py::module_ m, py::object lower, const char* closed) {
    return m.attr("Interval")(m.attr("Integral"), lower, py::none(), py::arg("closed") = closed);
}

py::object str_options(py::module_ m, std::initializer_list<const char*> options) {
    py::set set;
    for (const char* option : options) set.add(py::str(option));
    return m.attr("StrOptions")(set);
}

}  // namespace tavlo
