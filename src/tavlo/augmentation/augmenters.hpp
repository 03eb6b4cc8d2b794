// The rules that every augmenter shares: the weighting-mode test, the weight
// tests, the weights of returned rows, the row count, row gathering, and the
// augmenting meta-estimator skeleton (constructor, fit, inner fit with its
// retry without weights, delegated predict and classes_).
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/classes.hpp"
#include "runtime/function.hpp"
#include "tavlo/constraints.hpp"
#include "tavlo/estimator.hpp"

namespace tavlo::aug {

// sample_weight_mode lower-cased; ValueError unless "passthrough" or "consume".
std::string mode_test(py::handle sample_weight_mode);

// The shape and sign tests of the weights; returns numpy's asarray of them.
py::object checked_weights(py::handle np, py::handle sample_weight, py::ssize_t n_samples);

// The length test of weights that are carried with their rows (or scaled
// row by row): ValueError, worded as the shape test, unless the weights have
// a first axis of n_samples.  Nothing is tested for None.  Run before any
// draw, so that weights indexed by the drawn rows can never be misaligned.
void check_weight_length(py::handle np, py::handle sample_weight, py::ssize_t n_samples);

// The weights divided by their sum (taken as a Python float); ValueError
// when that sum is not finite or not above 0.
py::object normalized_weights(py::handle np, py::handle sw);

// Draw probabilities from "consume" weights: shape, sign and sum tests,
// then the weights divided by their sum.
py::object validate_sampling_weights(py::handle np, py::handle sample_weight,
                                     py::ssize_t n_samples);

// The weights of returned rows: float64 ones under "consume"; under
// "passthrough" None without weights, else each returned row's source
// weight.  `source` is the index array of the source rows, or None when
// the returned rows are the input rows in input order (the asarray of the
// weights is then returned itself).
py::object resampled_weights(py::handle np, const std::string& mode, py::handle sample_weight,
                             py::handle source, py::handle n_out);

// int(round(n_samples * float(factor))), halves to even, as a Python int.
py::object rounded_count(py::ssize_t n_samples, py::handle factor);

// arr[index] for a 1-D or 2-D array and a 1-D integer index array; gathered
// natively for plain numeric dtypes, by numpy otherwise.
py::object take_rows(py::handle arr, py::handle index);

// The input rows followed by copies of the rows at `copies`, then put in
// `order` (None: no reordering): numpy's vstack (concatenate for 1-D) of
// `arr` and `arr[copies]`, indexed by `order`.  With `noise` (a float64
// array, one row per copy) the copies are converted to float64 and the noise
// is added to them first.  Assembled in one pass where the dtype allows.
py::object assemble(py::handle np, py::handle arr, py::handle copies, py::handle noise,
                    py::handle order);

// ---- the augmenting meta-estimator skeleton ----

enum class Wording {
    Gaussian,  // "... but <Class> is expecting <n> features as input."
    Fitted,    // "... but this estimator was fitted with <n> features"
};

// One keyword of the augment call: the attribute of that name, a fixed
// value, or (for "sample_weight") the fit argument.
struct Keyword {
    std::string name;
    py::object fixed = py::object();
};

// Clones the wrapped estimator, fits the clone on the augmented set (with the
// keyword sample_weight when `sw_aug` is not None, and once more without it
// if that call raises TypeError) and keeps it as estimator_.
void fit_inner_estimator(rt::Call& c, py::object self, py::object X_aug, py::object y_aug,
                         py::object sw_aug, py::dict fit_params = py::dict());

struct MetaEstimator {
    std::string name;
    const char* doc = "";             // the class's docstring, {{name}} entries filled in
    const char* doc_pair_parameters = "";  // its {{pair_parameters}}: entries shared by
                                           // the module's regressor and classifier
    MixinTags kind;                   // Regressor or Classifier
    std::vector<rt::Param> params;    // constructor parameters after self
    py::dict constraints;             // _parameter_constraints
    std::string augment;              // module-level name of the augment function
    py::dict check_kwargs;            // keywords of check_X_y
    bool check_sample_weight = false; // pass weights through _check_sample_weight
    std::vector<Keyword> keywords;    // the augment call's keywords, in order
    bool forward_fit_params = false;  // fit(..., **fit_params) reaches the inner fit
    Wording wording = Wording::Fitted;
    py::dict predict_check_kwargs;    // keywords of check_array in predict
    rt::Members methods;              // further methods, placed after __init__
    rt::Body fit_body;                // a fit of its own instead of the generic one
    py::dict fit_constraints;         // when set, fit is wrapped by validate_params
};

// Builds the class in `m` with bases (UnwrapMetaEstimatorMixin,
// BaseEstimator, RegressorMixin or ClassifierMixin), read from the module.
// A classifier also gets the read-only property classes_, the fitted inner
// estimator's.
py::object build_meta_estimator(py::module_ m, const MetaEstimator& spec);

}  // namespace tavlo::aug
