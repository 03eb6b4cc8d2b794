// tavlo.augmentation._smote_augmentation: synthetic rows interpolated between
// a row and one of its nearest neighbours (the augment function, a regressor
// that augments all rows at once, and a classifier that synthesises each
// class from its own rows).
//
// scikit-learn finds the neighbours and numpy makes every draw; the
// synthetic rows are built in one native pass straight into the augmented
// (and permuted) output, bit for bit as numpy's formulation builds them
// (synthetic_rows.hpp).
#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/classes.hpp"
#include "runtime/module.hpp"
#include "runtime/semantics.hpp"
#include "tavlo/augmentation/_smote_augmentation_docs.hpp"
#include "tavlo/augmentation/augmenters.hpp"
#include "tavlo/augmentation/synthetic_rows.hpp"
#include "tavlo/modules.hpp"

namespace tavlo {

namespace {

// Warned by smote_augment when k, the neighbour count clipped to n - 1, is not positive. That
// happens with a single row or a k_neighbors of 0 or below. The input then comes back without
// synthetic rows.
const char* const kTooFewRows =
    "Not enough samples for k-nearest neighbors. Returning original data without augmentation.";

// Returns the axis length as a Python int object, so it can enter Python arithmetic and error
// messages as it is.
py::object shape_at(py::handle arr, int axis) { return arr.attr("shape")[py::int_(axis)]; }

// alpha widened to [-e/2, 1 + e/2) for an extrapolation e that is true and
// above 0.0; unchanged otherwise.
py::object extrapolated(py::object alpha, py::handle extrapolation) {
    // rand draws alpha in [0, 1). For e = 0.2 the result is 1.2 * alpha - 0.1, which lies in
    // [-0.1, 1.1) with the same centre. The truth test comes first, so a None or zero
    // extrapolation returns alpha before the comparison with 0.0 runs.
    if (!rt::truth(extrapolation) || !rt::truth(rt::gt(extrapolation, py::float_(0.0)))) return alpha;
    py::object e = py::reinterpret_borrow<py::object>(extrapolation);
    return (e + py::float_(1.0)) * alpha - e / py::float_(2.0);
}

// The neighbour index table of `X`: kneighbors of X itself, distances dropped.
py::object neighbour_table(rt::Call& c, py::handle X, py::dict options) {
    // The options become NearestNeighbors keyword arguments. The index is fitted on X and queried
    // with the same X, so in the usual case each row's list includes the row itself.
    py::object nn = c.g("NearestNeighbors")(**options);
    nn.attr("fit")(X);
    // kneighbors returns (distances, indices). Only the index array is kept: one row of
    // n_neighbors positions per row of X.
    return rt::unpack(nn.attr("kneighbors")(X), 2)[1];
}

// rows[index] when `order` is None, else the rows at order.
py::object reordered(py::handle rows, py::handle order) {
    // With no order the array itself comes back, not a copy.
    if (order.is_none()) return py::reinterpret_borrow<py::object>(rows);
    return aug::take_rows(rows, order);
}

// ---- smote_augment ----

py::object smote_augment(rt::Call& c) {
    py::object np = c.g("np");
    py::object factor = c["factor"], sample_weight = c["sample_weight"];

    // X must be dense and 2-D. y may be 1-D or 2-D; a 1-D y is reshaped to one column so that X
    // and y interpolate row by row in the same way.
    py::object X = c.g("check_array")(c["X"], py::arg("accept_sparse") = false,
                                      py::arg("ensure_2d") = true);
    py::object y = c.g("check_array")(c["y"], py::arg("ensure_2d") = false);
    const bool y_was_1d = py::object(y.attr("ndim")).equal(py::int_(1));
    if (y_was_1d) y = y.attr("reshape")(-1, 1);
    // Both arrays must have the same number of rows before any row is indexed.
    c.g("check_consistent_length")(X, y);
    py::object n = c.g("_num_samples")(X);

    // Only growth is allowed, as the message's >= 1.0 says. This test comes before the mode test,
    // so a bad factor is reported first.
    if (rt::truth(rt::lt(factor, py::float_(1.0))))
        rt::raise(PyExc_ValueError,
                  rt::percent(py::str("factor must be >= 1.0 for SMOTE augmentation, got %r"), factor));
    // The mode is tested before any draw. The weight length is tested here only under passthrough;
    // under consume the weights are tested where they are used.
    const std::string mode = aug::mode_test(c["sample_weight_mode"]);
    if (mode == "passthrough") aug::check_weight_length(np, sample_weight, n.cast<py::ssize_t>());

    // targets restores y's 1-D shape on every return path. unshuffled returns the validated arrays
    // in input order, with weights from resampled_weights.
    auto targets = [&](py::object arr) { return y_was_1d ? arr.attr("reshape")(-1) : arr; };
    auto unshuffled = [&] {
        return py::make_tuple(X, targets(y),
                              aug::resampled_weights(np, mode, sample_weight, py::none(), n));
    };
    // A factor of exactly 1.0 adds no rows: the rows come back as they are or permuted. The
    // generator is created only when a permutation is needed.
    if (rt::truth(rt::eq(factor, py::float_(1.0)))) {
        if (!rt::truth(c["shuffle"])) return unshuffled();
        py::object rng = c.g("check_random_state")(c["random_state"]);
        py::object indices = rng.attr("permutation")(n);
        return py::make_tuple(aug::take_rows(X, indices), targets(aug::take_rows(y, indices)),
                              aug::resampled_weights(np, mode, sample_weight, indices, n));
    }
    // The subtraction first, then the product with the row count.
    py::object n_synthetic = rt::round_to_int(n * (factor - py::float_(1.0)));
    if (rt::truth(rt::eq(n_synthetic, py::int_(0)))) return unshuffled();
    // A row has at most n - 1 other rows, so k is clipped to that. A single row gives k = 0 and
    // the warning.
    py::object k = rt::builtin("min")(c["k_neighbors"], n - py::int_(1));
    if (rt::truth(rt::le(k, py::int_(0)))) {
        rt::warn(c.globals(), PyExc_UserWarning, kTooFewRows, __LINE__);
        return unshuffled();
    }

    // The generator is created only after the early returns, so those paths consume no draws.
    py::object rng = c.g("check_random_state")(c["random_state"]);
    py::object metric_params = py::none();
    // Optional per-feature weights for the Minkowski metric, passed as its w parameter. With 3
    // features the array must have shape (3,), and a mismatch is raised before any neighbour
    // search.
    if (!c["distance_weights"].is_none()) {
        py::object dw = np.attr("asarray")(c["distance_weights"]);
        py::object n_features = shape_at(X, 1);
        if (!py::object(dw.attr("shape")).equal(py::make_tuple(n_features)))
            rt::raise(PyExc_ValueError, "distance_weights must have shape (" + rt::str(n_features) +
                                            ",), got " + rt::str(dw.attr("shape")));
        py::dict w;
        w["w"] = dw;
        metric_params = w;
    }
    py::dict options;
    // One more than k, because each row's own position is usually among its neighbours when X is
    // queried against itself.
    options["n_neighbors"] = k + py::int_(1);
    options["algorithm"] = c["algorithm"];
    options["n_jobs"] = c["n_jobs"];
    options["metric"] = "minkowski";
    options["metric_params"] = metric_params;
    py::object table = neighbour_table(c, X, options);

    py::object selected;
    // Under consume with weights, base rows are drawn with replacement in proportion to
    // sample_weight; otherwise they are drawn uniformly over 0 to n - 1. Draws come in a fixed
    // order: bases, neighbour slots, alpha, then the permutation. A given random_state reproduces
    // the same output only while that order stays.
    if (mode == "consume" && !sample_weight.is_none()) {
        py::object p = aug::validate_sampling_weights(np, sample_weight, n.cast<py::ssize_t>());
        selected = rng.attr("choice")(n, py::arg("size") = n_synthetic, py::arg("replace") = true,
                                      py::arg("p") = p);
    } else {
        selected = rng.attr("randint")(0, n, py::arg("size") = n_synthetic);
    }
    // Each synthetic row picks one of k neighbour slots, 0 to k - 1. pick_neighbours turns the
    // slots into row indices through the table; those indices also index the weights below.
    py::object slots = rng.attr("randint")(0, k, py::arg("size") = n_synthetic);
    py::object chosen = smote::pick_neighbours(table, selected, slots);
    py::object alpha = extrapolated(rng.attr("rand")(n_synthetic), c["extrapolation"]);

    // Natively, nothing below can fail, so the rows are written once the
    // weights and the permutation are known; numpy's formulation builds the
    // stacked rows first, in the order of its steps.
    smote::SyntheticRows X_rows, y_rows;
    // Both arrays must accept the native pass. If either refuses, both are built with numpy, so X
    // and y are always built the same way.
    const bool native = X_rows.prepare(X, selected, chosen, alpha) &&
                        y_rows.prepare(y, selected, chosen, alpha);
    py::object X_aug, y_aug;
    // Fallback path: the input rows are stacked above the synthetic rows now, and permuted later
    // with the same order as the weights.
    if (!native) {
        py::object X_synthetic = smote::interpolate_with_numpy(np, X, selected, chosen, alpha);
        py::object y_synthetic = smote::interpolate_with_numpy(np, y, selected, chosen, alpha);
        X_aug = np.attr("vstack")(py::make_tuple(X, X_synthetic));
        y_aug = np.attr("vstack")(py::make_tuple(y, y_synthetic));
    }
    py::object n_total = n + n_synthetic;

    py::object sw_aug = py::none();
    // Under consume every row, input or synthetic, weighs 1.0, because the weights already steered
    // the draws. Under passthrough without weights the result stays None.
    if (mode == "consume") {
        sw_aug = np.attr("ones")(n_total, py::arg("dtype") = rt::builtin("float"));
    } else if (!sample_weight.is_none()) {
        // A synthetic row's weight mixes its parents' by its clipped factor.
        py::object alpha_clip = np.attr("clip")(alpha, py::float_(0.0), py::float_(1.0));
        // Parents weighing 2.0 and 4.0 with alpha 0.25 give 0.75*2.0 + 0.25*4.0 = 2.5. An
        // extrapolated alpha of -0.1 is clipped to 0, so that row takes its base parent's weight,
        // 2.0.
        py::object w = np.attr("asarray")(sample_weight);
        py::object w_syn = (py::float_(1.0) - alpha_clip) * py::object(w[selected]) +
                           alpha_clip * py::object(w[chosen]);
        // Input weights first, then synthetic weights, stacked the same way as the rows.
        sw_aug = np.attr("concatenate")(py::make_tuple(w, w_syn));
    }

    py::object order = py::none();
    // One permutation over all n_total rows, drawn after the weights. It is applied to X, y and
    // the weights alike, so every row keeps its own target and weight.
    if (rt::truth(c["shuffle"])) order = rng.attr("permutation")(n_total);
    auto assembled = [&](smote::SyntheticRows& rows, py::handle arr) {
        // fill writes the rows straight into their permuted places. A null result means it did
        // not, and the rows are rebuilt with numpy and then reordered.
        py::object out = rows.fill(order);
        if (out) return out;
        py::object synthetic = smote::interpolate_with_numpy(np, arr, selected, chosen, alpha);
        return reordered(np.attr("vstack")(py::make_tuple(arr, synthetic)), order);
    };
    // Native rows are built only here, once the order is known, so they are written a single time.
    if (native) {
        X_aug = assembled(X_rows, X);
        y_aug = assembled(y_rows, y);
    } else {
        X_aug = reordered(X_aug, order);
        y_aug = reordered(y_aug, order);
    }
    if (!sw_aug.is_none()) sw_aug = reordered(sw_aug, order);
    // y returns to 1-D when it came in that way.
    return py::make_tuple(X_aug, targets(y_aug), sw_aug);
}

// ---- shared by both classes ----

py::object validate_estimator(rt::Call& c) {
    // Called through self by both fit bodies before any fitting. It only checks that the estimator
    // has fit and predict attributes, and returns None as a Python method.
    py::object estimator = c["self"].attr("estimator");
    if (!rt::has_attr(estimator, "fit"))
        rt::raise(PyExc_ValueError, "estimator " + rt::str(estimator) + " does not have a 'fit' method");
    if (!rt::has_attr(estimator, "predict"))
        rt::raise(PyExc_ValueError,
                  "estimator " + rt::str(estimator) + " does not have a 'predict' method");
    return py::none();
}

// Keeps the training set on the instance only when store_augmented is true; otherwise no attribute
// is set.
void store_augmented(py::handle self, py::handle X_aug, py::handle y_aug) {
    if (!rt::truth(self.attr("store_augmented"))) return;
    self.attr("augmented_X_") = X_aug;
    self.attr("augmented_y_") = y_aug;
}

// ---- SMOTEAugmentedRegressor.fit ----

py::object regressor_fit(rt::Call& c) {
    py::object np = c.g("np");
    py::object self = c["self"];
    // Regression needs numeric targets, and X and y are validated together.
    py::tuple checked = c.g("check_X_y")(c["X"], c["y"], py::arg("multi_output") = true,
                                         py::arg("y_numeric") = true);
    py::object X = checked[0], y = checked[1];
    self.attr("_validate_estimator")();
    // The generator instance is kept, handed to smote_augment, and used again for the shuffle
    // below, so every draw of one fit comes from one stream. A RandomState passed by the caller is
    // advanced by the fit.
    self.attr("random_state_") = c.g("check_random_state")(self.attr("random_state"));
    self.attr("n_samples_") = c.g("_num_samples")(X);
    self.attr("n_features_in_") = shape_at(X, 1);
    // The input shape of y is recorded on the instance. y is then made 2-D, so n_outputs_ reads
    // its column count.
    const bool y_was_1d = py::len(y.attr("shape")) == 1;
    self.attr("_y_was_1d") = py::bool_(y_was_1d);
    if (y_was_1d) y = y.attr("reshape")(-1, 1);
    self.attr("n_outputs_") = shape_at(y, 1);

    py::dict kwargs;
    kwargs["factor"] = self.attr("factor");
    kwargs["distance_weights"] = self.attr("distance_weights");
    kwargs["k_neighbors"] = self.attr("k_neighbors");
    kwargs["random_state"] = self.attr("random_state_");
    // smote_augment is told not to shuffle. The permutation happens below, under this object's own
    // shuffle setting.
    kwargs["shuffle"] = py::bool_(false);
    kwargs["algorithm"] = self.attr("algorithm");
    kwargs["n_jobs"] = self.attr("n_jobs");
    kwargs["extrapolation"] = self.attr("extrapolation");
    kwargs["sample_weight"] = c["sample_weight"];
    kwargs["sample_weight_mode"] = self.attr("sample_weight_mode");
    auto result = rt::unpack(c.g("smote_augment")(X, y, **kwargs), 3);
    py::object X_aug = result[0], y_aug = result[1], sw_aug = result[2];
    // Rows out minus rows in. This is 0 when smote_augment returned the input without synthetic
    // rows.
    self.attr("n_synthetic_") = c.g("_num_samples")(X_aug) - self.attr("n_samples_");

    if (rt::truth(self.attr("shuffle"))) {
        // An index range is shuffled in place, then applied to rows, targets and weights alike.
        py::object indices = np.attr("arange")(c.g("_num_samples")(X_aug));
        self.attr("random_state_").attr("shuffle")(indices);
        X_aug = aug::take_rows(X_aug, indices);
        y_aug = aug::take_rows(y_aug, indices);
        if (!sw_aug.is_none()) sw_aug = aug::take_rows(sw_aug, indices);
    }
    // ravel brings y back to 1-D only when it came in 1-D.
    if (y_was_1d) y_aug = y_aug.attr("ravel")();
    store_augmented(self, X_aug, y_aug);
    // The stored arrays and the arrays fitted on are the same objects.
    aug::fit_inner_estimator(c, self, X_aug, y_aug, sw_aug);
    return self;
}

// ---- SMOTEAugmentedClassifier.fit ----

// Quotas of `total` synthetic rows in proportion to the class sizes: each
// share total * (count / n) rounded half to even, then corrected to sum to
// `total`.  The difference goes to (or comes from) the classes in descending
// order of remainder (share - quota; ties in label order), cycling; a class
// whose quota is already 0 is passed over when rows are taken, so no quota
// goes below 0.
std::vector<std::int64_t> class_quotas(std::int64_t total, const std::vector<std::int64_t>& counts,
                                       std::int64_t n) {
    const std::size_t L = counts.size();
    std::vector<double> shares(L);
    std::vector<std::int64_t> quotas(L);
    std::int64_t assigned = 0;
    // Each share is total * count / n as a double. For example, total = 10 over four classes of 1
    // row each gives 2.5 apiece.
    for (std::size_t i = 0; i < L; ++i) {
        shares[i] = static_cast<double>(total) *
                    (static_cast<double>(counts[i]) / static_cast<double>(n));
        // std::nearbyint follows the current rounding mode, which by default sends halves to even.
        // So 2.5 becomes 2, and the four classes above are assigned 8 in all.
        quotas[i] = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::nearbyint(shares[i])));
        assigned += quotas[i];
    }
    // delta is what rounding lost (positive) or gained (negative). A zero delta needs no
    // correction.
    const std::int64_t delta = total - assigned;
    if (delta == 0) return quotas;
    std::vector<std::size_t> order(L);
    for (std::size_t i = 0; i < L; ++i) order[i] = i;
    // stable_sort keeps label order among equal remainders, so among ties the earlier labels come
    // first both for extra rows and for taken rows.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return shares[a] - static_cast<double>(quotas[a]) > shares[b] - static_cast<double>(quotas[b]);
    });
    const auto classes = static_cast<std::int64_t>(L);
    if (delta > 0) {
        for (std::size_t i = 0; i < L; ++i)
            quotas[order[i]] += delta / classes + (static_cast<std::int64_t>(i) < delta % classes);
        return quotas;
    }
    // Taking: walk `order` cyclically from its start, one row from each class
    // that still has one.  Whole rounds over the classes that have rows are
    // taken at once, so the walk stays short whatever the difference.
    std::int64_t left = -delta;
    // pos stays at 0: whole rounds leave the walk where it started, and a partial round ends the
    // loop.
    std::size_t pos = 0;
    while (left > 0) {
        std::vector<std::size_t> holders;  // positions, in walk order from pos
        for (std::size_t s = 0; s < L; ++s)
            if (quotas[order[(pos + s) % L]] > 0) holders.push_back((pos + s) % L);
        const auto m = static_cast<std::int64_t>(holders.size());
        if (m == 0) break;  // cannot happen: the quotas sum to more than `left`
        // When fewer rows are to be taken than there are holders, one row is taken from each of
        // the first left holders and the loop ends. For example, three one-row classes with total
        // 5 have shares of about 1.67, quotas 2, 2, 2 and delta -1, so the first label drops to 1.
        if (left < m) {
            for (std::int64_t s = 0; s < left; ++s) --quotas[order[holders[s]]];
            break;
        }
        // A round takes one row from every holder. As many rounds are taken as left allows, but no
        // more than the smallest holder quota. For quotas 5 and 1 with 4 to take, one round leaves
        // 4 and 0 with 2 left, and the next pass takes 2 from the remaining class.
        std::int64_t rounds = left / m;
        for (std::size_t h : holders) rounds = std::min(rounds, quotas[order[h]]);
        for (std::size_t h : holders) quotas[order[h]] -= rounds;
        left -= rounds * m;
    }
    return quotas;
}

// One class's synthetic rows: base and neighbour rows (indices into X),
// interpolation factors, and the rows themselves once numpy has built them.
struct ClassRows {
    // block stays a null object until numpy builds the rows. That null is how later code tells
    // classes still open to the native pass from classes already built.
    py::object base, neigh, alpha, block;
};

// Each class is synthesised from its own rows and labelled with its own class. Unlike the
// regressor, this body takes its generator directly from random_state and does not call
// smote_augment.
py::object classifier_fit(rt::Call& c) {
    py::object np = c.g("np");
    py::object self = c["self"], sample_weight = c["sample_weight"];
    // multi_output=False requires exactly one label per row.
    py::tuple checked = c.g("check_X_y")(c["X"], c["y"], py::arg("multi_output") = false);
    py::object X = checked[0], y = checked[1];
    self.attr("_validate_estimator")();
    py::object rng = c.g("check_random_state")(self.attr("random_state"));
    self.attr("n_features_in_") = shape_at(X, 1);
    py::object n = c.g("_num_samples")(X);
    py::object factor = self.attr("factor");
    // A factor below 1 is refused before the mode test, the weight test or any draw.
    if (rt::truth(rt::lt(factor, py::float_(1.0))))
        rt::raise(PyExc_ValueError, "factor must be >= 1.0 for SMOTE augmentation");
    // Tested as smote_augment tests it, before any draw.
    const std::string mode = aug::mode_test(self.attr("sample_weight_mode"));
    // Every path but the synthesis under "consume" carries the weights with
    // their rows to the inner fit, and that one selects them by class: the
    // length is tested in either mode.
    aug::check_weight_length(np, sample_weight, n.cast<py::ssize_t>());

    // A factor of exactly 1.0 makes no synthetic rows. When shuffle is on, rows, labels and
    // weights are permuted together, and then the inner estimator is fitted.
    if (rt::truth(rt::eq(factor, py::float_(1.0)))) {
        py::object sw = sample_weight;
        if (rt::truth(self.attr("shuffle"))) {
            py::object idx = rng.attr("permutation")(n);
            X = aug::take_rows(X, idx);
            y = aug::take_rows(y, idx);
            if (!sw.is_none()) sw = aug::take_rows(np.attr("asarray")(sw), idx);
        }
        store_augmented(self, X, y);
        aug::fit_inner_estimator(c, self, X, y, sw);
        return self;
    }

    // np.unique sorts the labels, so classes, and everything indexed by class position, follow
    // sorted label order.
    py::object y_arr = np.attr("asarray")(y);
    py::object classes = np.attr("unique")(y_arr);
    // For example, 10 rows with factor 2.0 ask for 10 synthetic rows in all, shared among the
    // classes.
    py::object n_synthetic_total = rt::round_to_int(n * (factor - py::float_(1.0)));
    if (rt::truth(rt::le(n_synthetic_total, py::int_(0)))) {
        // No synthetic rows: the input rows with the caller's weights.
        store_augmented(self, X, y);
        aug::fit_inner_estimator(c, self, X, y, sample_weight);
        return self;
    }

    // Quotas in double precision, exact while the counts stay below 2**53.
    int overflow = 0;
    // The overflow flag is set instead of an exception when the value does not fit a long long. A
    // result of -1 with an error set means the conversion itself failed.
    const long long total = PyLong_AsLongLongAndOverflow(n_synthetic_total.ptr(), &overflow);
    if (total == -1 && PyErr_Occurred()) throw py::error_already_set();
    // Above 2**53 a double no longer holds every integer exactly, and class_quotas works in
    // doubles.
    if (overflow || total > (1LL << 53))
        rt::raise(PyExc_OverflowError,
                  "cannot make " + rt::str(n_synthetic_total) + " synthetic rows");
    const auto n_samples = n.cast<std::int64_t>();
    const auto n_classes = static_cast<std::size_t>(py::len(classes));
    // Rows by class in one pass over the label codes (each label's place
    // among the sorted classes).
    smote::Groups groups = smote::group_rows(np.attr("searchsorted")(classes, y_arr), n_classes);
    // The rows of class ci: a slice between consecutive starts when grouping worked, otherwise a
    // scan for equal labels.
    auto class_rows = [&](std::size_t ci) -> py::object {
        if (groups.ok)
            return groups.rows[py::slice(py::int_(groups.starts[ci]),
                                         py::int_(groups.starts[ci + 1]), py::none())];
        return np.attr("flatnonzero")(rt::eq(y_arr, classes[py::int_(ci)]));
    };
    std::vector<std::int64_t> counts(n_classes);
    for (std::size_t ci = 0; ci < n_classes; ++ci)
        counts[ci] = groups.ok ? groups.starts[ci + 1] - groups.starts[ci]
                               : static_cast<std::int64_t>(py::len(class_rows(ci)));
    const std::vector<std::int64_t> quotas = class_quotas(total, counts, n_samples);

    // Base rows are drawn by weight only under consume with weights; otherwise they are drawn
    // uniformly within the class.
    const bool consume = mode == "consume" && !sample_weight.is_none();
    // Whether X can take the native pass is decided once, for all classes.
    const bool native = smote::SyntheticRows::takes(X);
    py::object sw_arr = consume ? np.attr("asarray")(sample_weight) : py::object();
    std::vector<ClassRows> made;
    py::list y_blocks;
    std::int64_t n_made = 0;
    for (std::size_t ci = 0; ci < n_classes; ++ci) {
        const std::int64_t quota = quotas[ci];
        // Classes with no quota are skipped before any neighbour search or draw, so they consume
        // no random numbers.
        if (quota <= 0) continue;
        py::object label = classes[py::int_(ci)];
        py::object rows = class_rows(ci);
        py::object X_c = aug::take_rows(X, rows);
        py::object sw_c = consume ? aug::take_rows(sw_arr, rows) : py::object(py::none());
        const py::ssize_t n_c = py::len(rows);
        // A one-row class has no neighbour to interpolate with and is skipped. Its quota is not
        // given to another class, so n_made can fall short of the total.
        if (n_c <= 1) continue;
        // k is clipped to the class's other rows. Neighbours are searched only within the class,
        // so a synthetic row never mixes two classes.
        py::object k = rt::builtin("min")(self.attr("k_neighbors"), py::int_(n_c - 1));
        if (rt::truth(rt::le(k, py::int_(0)))) continue;
        py::dict options;
        options["n_neighbors"] = k + py::int_(1);
        options["algorithm"] = self.attr("algorithm");
        options["n_jobs"] = self.attr("n_jobs");
        // Unlike the regressor, no metric and no metric weights are passed, so the
        // NearestNeighbors defaults apply.
        py::object table = neighbour_table(c, X_c, options);

        // base holds positions within the class, 0 to n_c - 1, not rows of X.
        py::int_ size(quota), population(n_c);
        py::object base;
        if (consume)
            base = rng.attr("choice")(population, py::arg("size") = size, py::arg("replace") = true,
                                      py::arg("p") = aug::normalized_weights(np, sw_c));
        else
            base = rng.attr("randint")(0, population, py::arg("size") = size);
        py::object slots = rng.attr("randint")(0, k, py::arg("size") = size);
        py::object neigh = smote::pick_neighbours(table, base, slots);
        py::object alpha = extrapolated(rng.attr("rand")(size), self.attr("extrapolation"));

        // take_rows through rows turns class positions into row indices of X, so bases and
        // neighbours address X directly.
        ClassRows r{aug::take_rows(rows, base), aug::take_rows(rows, neigh), alpha, py::object()};
        // Rows the native pass cannot build are built now, as numpy would.
        if (!native || !smote::float64_vector(alpha))
            r.block = smote::interpolate_with_numpy(np, X, r.base, r.neigh, r.alpha);
        // Classes are appended in sorted label order, the same order as y_blocks, which keeps
        // synthetic rows aligned with their labels.
        made.push_back(std::move(r));
        // size copies of the class label, one for each of the class's synthetic rows.
        y_blocks.append(np.attr("full")(size, label));
        n_made += quota;
    }

    py::object X_aug, y_aug, sw_aug = py::none();
    smote::SyntheticRows synthetic;
    bool fill_natively = false;
    // Every class was skipped, so the input is fitted as it is, with the weights as an array when
    // they were given.
    if (made.empty()) {
        X_aug = X;
        y_aug = y;
        if (!sample_weight.is_none()) sw_aug = np.attr("asarray")(sample_weight);
    } else {
        bool all_native = true;
        for (const ClassRows& r : made) all_native = all_native && !r.block;
        // A single native pass covers all classes, with their indices and factors concatenated in
        // class order. It is tried only when no class was built by numpy.
        if (all_native) {
            py::list base, neigh, alpha;
            for (const ClassRows& r : made) base.append(r.base), neigh.append(r.neigh), alpha.append(r.alpha);
            fill_natively = synthetic.prepare(X, np.attr("concatenate")(base),
                                              np.attr("concatenate")(neigh),
                                              np.attr("concatenate")(alpha));
        }
        // Otherwise every class gets a numpy block, reusing the blocks already built, and the
        // blocks are stacked under the input rows.
        if (!fill_natively) {
            py::list blocks;
            for (ClassRows& r : made) {
                if (!r.block) r.block = smote::interpolate_with_numpy(np, X, r.base, r.neigh, r.alpha);
                blocks.append(r.block);
            }
            X_aug = np.attr("vstack")(py::make_tuple(X, np.attr("vstack")(blocks)));
        }
        // Input labels first, then each class's labels, matching the order in which the rows are
        // stacked.
        y_aug = np.attr("concatenate")(py::make_tuple(y_arr, np.attr("concatenate")(y_blocks)));
        // When rows were made under passthrough, input rows keep their weights and every synthetic
        // row weighs 1.0. Under consume no weights reach the inner fit.
        if (!sample_weight.is_none() && mode == "passthrough")
            sw_aug = np.attr("concatenate")(py::make_tuple(
                np.attr("asarray")(sample_weight),
                np.attr("ones")(n_made, py::arg("dtype") = rt::builtin("float"))));
    }

    py::object idx = py::none();
    // Native rows are not built yet, so the permutation length is counted as n + n_made rather
    // than read from X_aug.
    if (rt::truth(self.attr("shuffle")))
        idx = rng.attr("permutation")(fill_natively ? py::object(n + py::int_(n_made))
                                                    : shape_at(X_aug, 0));
    if (fill_natively) {
        // fill writes the rows in permuted order. A null result triggers a numpy rebuild of every
        // class, reordered the same way.
        X_aug = synthetic.fill(idx);
        if (!X_aug) {
            py::list blocks;
            for (ClassRows& r : made)
                blocks.append(smote::interpolate_with_numpy(np, X, r.base, r.neigh, r.alpha));
            X_aug = reordered(np.attr("vstack")(py::make_tuple(X, np.attr("vstack")(blocks))), idx);
        }
    } else {
        X_aug = reordered(X_aug, idx);
    }
    // The same permutation for labels and weights keeps them aligned with the rows of X.
    y_aug = reordered(y_aug, idx);
    if (!sw_aug.is_none()) sw_aug = reordered(sw_aug, idx);
    store_augmented(self, X_aug, y_aug);
    aug::fit_inner_estimator(c, self, X_aug, y_aug, sw_aug);
    return self;
}

}  // namespace

// Runs when the module loads. It binds numpy, the scikit-learn helpers and the mixin into module
// globals, defines smote_augment, then builds the regressor and the classifier in one loop.
void exec_smote_augmentation(py::module_ m) {
    rt::import_module(m, "warnings");
    rt::import_module(m, "numpy", "np");
    rt::import_from(m, "sklearn.base", {"BaseEstimator", "ClassifierMixin", "RegressorMixin", "clone"});
    rt::import_from(m, "sklearn.neighbors", {"NearestNeighbors"});
    rt::import_from(m, "sklearn.utils", {"check_consistent_length"});
    rt::import_from(m, "sklearn.utils._param_validation",
                    {"Integral", "Interval", "Real", "StrOptions", "validate_params"});
    rt::import_from(m, "sklearn.utils.validation",
                    {"_num_samples", "check_array", "check_is_fitted", "check_random_state",
                     "check_X_y"});
    rt::import_from(m, "_meta_estimator_mixins", {"UnwrapMetaEstimatorMixin"}, 1);

    namespace texts = docs::smote_augmentation;
    py::none None;
    py::str passthrough("passthrough"), automatic("auto");
    // No constraint table is given for smote_augment here. Its own checks cover factor, the mode,
    // the weight length under passthrough and the shape of distance_weights.
    py::object augment = rt::def(
        m, "smote_augment",
        {rt::arg("X"), rt::arg("y"), rt::arg("factor", py::float_(10.0)),
         rt::arg("k_neighbors", py::int_(5)), rt::arg("random_state", None),
         rt::arg("distance_weights", None), rt::arg("shuffle", py::bool_(true)),
         rt::arg("algorithm", automatic), rt::arg("n_jobs", None),
         rt::arg("extrapolation", py::float_(0.0)), rt::kwonly("sample_weight", None),
         rt::kwonly("sample_weight_mode", passthrough)},
        smote_augment);
    rt::doc(augment, texts::smote_augment);

    for (bool regressor : {true, false}) {
        aug::MetaEstimator spec;
        spec.name = regressor ? "SMOTEAugmentedRegressor" : "SMOTEAugmentedClassifier";
        spec.doc = regressor ? texts::SMOTEAugmentedRegressor : texts::SMOTEAugmentedClassifier;
        spec.doc_pair_parameters = texts::pair_parameters;
        spec.kind = regressor ? MixinTags::Regressor : MixinTags::Classifier;
        // Default factor is 10.0 for the regressor and 2.0 for the classifier. distance_weights
        // exists only on the regressor, right after k_neighbors.
        spec.params = {rt::arg("estimator"), rt::arg("factor", py::float_(regressor ? 10.0 : 2.0)),
                       rt::arg("k_neighbors", py::int_(5))};
        if (regressor) spec.params.push_back(rt::arg("distance_weights", None));
        // The remaining parameters, with the same defaults and order for both classes.
        for (const rt::Param& p :
             {rt::arg("random_state", None), rt::arg("shuffle", py::bool_(true)),
              rt::arg("algorithm", automatic), rt::arg("n_jobs", None),
              rt::arg("extrapolation", py::float_(0.0)), rt::arg("sample_weight_mode", passthrough),
              rt::arg("store_augmented", py::bool_(false))})
            spec.params.push_back(p);

        py::dict& d = spec.constraints;
        // Any object is accepted as estimator; _validate_estimator checks fit and predict at fit
        // time.
        d["estimator"] = rt::list_of({rt::builtin("object")});
        // factor must be at least 1.0 and k_neighbors at least 1, both intervals closed on the
        // left.
        d["factor"] = rt::list_of({real_interval(m, py::float_(1.0), "left")});
        d["k_neighbors"] = rt::list_of({integral_interval(m, py::int_(1), "left")});
        if (regressor) d["distance_weights"] = rt::list_of({py::str("array-like"), None});
        d["random_state"] = rt::list_of({py::str("random_state")});
        d["shuffle"] = rt::list_of({py::str("boolean")});
        d["algorithm"] = rt::list_of({str_options(m, {"auto", "brute", "ball_tree", "kd_tree"})});
        d["n_jobs"] = rt::list_of({m.attr("Integral"), None});
        d["extrapolation"] = rt::list_of({real_interval(m, py::float_(0.0), "left")});
        // Both modes are accepted here; the fit bodies also pass the value through mode_test,
        // directly or through smote_augment.
        d["sample_weight_mode"] = rt::list_of({str_options(m, {"consume", "passthrough"})});
        d["store_augmented"] = rt::list_of({py::str("boolean")});

        // _validate_estimator is the one extra method, and both fit bodies call it.
        spec.methods = {{"_validate_estimator",
                         rt::method(m, spec.name, "_validate_estimator", {rt::arg("self")},
                                    validate_estimator)}};
        // Each kind gets its own fit body: the regressor delegates to smote_augment, and the
        // classifier synthesises rows class by class.
        spec.fit_body = regressor ? rt::Body(regressor_fit) : rt::Body(classifier_fit);
        if (regressor) {
            // Constraints on fit's arguments are declared for the regressor only.
            spec.fit_constraints["X"] = rt::list_of({py::str("array-like"), py::str("sparse matrix")});
            spec.fit_constraints["y"] = rt::list_of({py::str("array-like")});
            spec.fit_constraints["sample_weight"] = rt::list_of({py::str("array-like"), None});
        }
        spec.wording = aug::Wording::Fitted;
        aug::build_meta_estimator(m, spec);
    }
}

}  // namespace tavlo
