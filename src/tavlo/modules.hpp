// The exec function of every module the extension serves.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace tavlo {

void exec_root(py::module_ m);
void exec_version(py::module_ m);

void exec_augmentation(py::module_ m);
void exec_meta_estimator_mixins(py::module_ m);
void exec_gaussian_augmentation(py::module_ m);
void exec_histogram_augmentation(py::module_ m);
void exec_resample_augmentation(py::module_ m);
void exec_smote_augmentation(py::module_ m);

void exec_ensemble(py::module_ m);
void exec_mixture_of_experts(py::module_ m);
void exec_voting(py::module_ m);

void exec_metrics(py::module_ m);
void exec_fvu(py::module_ m);
void exec_log_metrics(py::module_ m);

// Hands rt::exec_exports the private module _linear_scaling_mlp with the classifier and regressor
// class names that this module re-exports.
void exec_neural_network(py::module_ m);
// Imports numpy as np and scikit-learn's MLPClassifier and MLPRegressor first, since the two
// perceptron classes are built on those bases and the width rule looks up np.
void exec_linear_scaling_mlp(py::module_ m);

void exec_preprocessing(py::module_ m);
void exec_logarithm_scaler(py::module_ m);

}  // namespace tavlo
