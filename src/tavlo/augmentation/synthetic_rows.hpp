// Building SMOTE synthetic rows: neighbour picks, rows grouped by class, and
// the augmented matrix (input rows, then rows interpolated between a base
// row and a neighbour, optionally permuted), natively where the dtypes allow
// and by numpy's own formulation otherwise.
#pragma once

#include <pybind11/numpy.h>

#include <cstdint>
#include <vector>

namespace py = pybind11;

namespace tavlo::smote {

// table[:, 1:][base, slot]: the neighbour of each base row in its drawn slot
// (the first column of the table, the query row itself, is skipped).
py::object pick_neighbours(py::handle table, py::handle base, py::handle slot);

// A 1-D C-contiguous float64 array (interpolation factors the native pass takes).
bool float64_vector(py::handle a);

// arr[base] + alpha[:, newaxis] * (arr[neigh] - arr[base]), by numpy; integer
// and boolean rows are converted to float64 before the difference.
py::object interpolate_with_numpy(py::handle np, py::handle arr, py::handle base,
                                  py::handle neigh, py::handle alpha);

// The rows of `arr` (2-D) followed by the rows interpolated between
// arr[base] and arr[neigh] by alpha, as float64, in an optional order, made
// in one pass.  prepare() tells whether the inputs allow it (plain numeric
// dtype, int64 indices, float64 alpha) and allocates the output, so that a
// failed allocation comes before anything else; fill() then writes it.
class SyntheticRows {
public:
    // Whether the rows of `arr` can be interpolated natively: a 2-D aligned
    // ndarray of a plain numeric or boolean dtype.
    static bool takes(py::handle arr);
    bool prepare(py::handle arr, py::handle base, py::handle neigh, py::handle alpha);
    // The output in `order` (None: stacking order); an empty handle when the
    // order is not a usable index array.
    py::object fill(py::handle order);

private:
    py::array arr_, base_, neigh_, alpha_, out_;
};

// Rows grouped by label code in one counting pass: group g is
// rows[starts[g] .. starts[g + 1]), rows in ascending order.  `ok` is false
// when the codes are not an int64 array within [0, n_groups).
struct Groups {
    bool ok = false;
    std::vector<std::int64_t> starts;
    py::array_t<std::int64_t> rows;
};
Groups group_rows(py::handle codes, std::size_t n_groups);

}  // namespace tavlo::smote
