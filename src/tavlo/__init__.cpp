// The extension's entry and the root package body.
#include "runtime/semantics.hpp"
#include "runtime/function.hpp"
#include "runtime/importer.hpp"
#include "runtime/module.hpp"
#include "tavlo/modules.hpp"

namespace tavlo {

namespace {

// Table of every module the extension provides: the dotted name, a flag that is true exactly for
// the names other entries sit under, and the function that runs its body; the null entry ends it.
const rt::ModuleEntry kModules[] = {
    {"tavlo", true, exec_root},
    {"tavlo._version", false, exec_version},
    {"tavlo._runtime", false, rt::exec_runtime},
    {"tavlo.augmentation", true, exec_augmentation},
    {"tavlo.augmentation._meta_estimator_mixins", false, exec_meta_estimator_mixins},
    {"tavlo.augmentation._gaussian_augmentation", false, exec_gaussian_augmentation},
    {"tavlo.augmentation._histogram_augmentation", false, exec_histogram_augmentation},
    {"tavlo.augmentation._resample_augmentation", false, exec_resample_augmentation},
    {"tavlo.augmentation._smote_augmentation", false, exec_smote_augmentation},
    {"tavlo.ensemble", true, exec_ensemble},
    {"tavlo.ensemble._mixture_of_experts", false, exec_mixture_of_experts},
    {"tavlo.ensemble._voting", false, exec_voting},
    {"tavlo.metrics", true, exec_metrics},
    {"tavlo.metrics._fvu", false, exec_fvu},
    {"tavlo.metrics._log_metrics", false, exec_log_metrics},
    {"tavlo.neural_network", true, exec_neural_network},
    {"tavlo.neural_network._linear_scaling_mlp", false, exec_linear_scaling_mlp},
    {"tavlo.preprocessing", true, exec_preprocessing},
    {"tavlo.preprocessing._logarithm_scaler", false, exec_logarithm_scaler},
    {nullptr, false, nullptr},
};

// Runs as the module's Py_mod_exec slot, and its return value is the status the import machinery
// gets; the function type is set up before rt::exec_root runs any body from kModules.
int exec_slot(PyObject* module) {
    return rt::guarded_status([module] {
        rt::init_function_type();
        rt::exec_root(py::reinterpret_borrow<py::module_>(module), kModules, exec_root);
    });
}

// The zero entry ends the slot list.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_slot)},
    {0, nullptr},
};

// m_size 0 keeps no per-module state; the slots make this multi-phase initialisation.
PyModuleDef kDef = {
    PyModuleDef_HEAD_INIT,
    "tavlo",  // m_name
    nullptr,  // m_doc
    0,        // m_size
    nullptr,  // m_methods
    kSlots,   // m_slots
    nullptr,  // m_traverse
    nullptr,  // m_clear
    nullptr,  // m_free
};

}  // namespace

// from ._version import __version__
void exec_root(py::module_ m) {
    // Level 1 makes this the relative import from tavlo._version.
    rt::import_from(m, "_version", {"__version__"}, 1);
}

}  // namespace tavlo

// Returns the definition rather than a module, so the interpreter creates the module and then runs
// exec_slot.
extern "C" PyMODINIT_FUNC PyInit_tavlo(void) { return PyModuleDef_Init(&tavlo::kDef); }
