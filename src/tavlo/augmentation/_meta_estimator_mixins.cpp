// tavlo.augmentation._meta_estimator_mixins: UnwrapMetaEstimatorMixin.
#include "runtime/classes.hpp"
#include "runtime/semantics.hpp"
#include "runtime/module.hpp"
#include "tavlo/augmentation/_meta_estimator_mixins_docs.hpp"
#include "tavlo/modules.hpp"

namespace tavlo {

// Runs when the module loads. It imports check_is_fitted into the module, then builds
// UnwrapMetaEstimatorMixin with no bases, from a dict holding its docstring, the _unwrappable flag
// and unwrap.
void exec_meta_estimator_mixins(py::module_ m) {
    rt::import_from(m, "sklearn.utils.validation", {"check_is_fitted"});

    const char* cls = "UnwrapMetaEstimatorMixin";
    namespace texts = docs::meta_estimator_mixins;
    py::object unwrap = rt::method(
        m, cls, "unwrap", {rt::arg("self"), rt::arg("deep", py::bool_(true))},
        [](rt::Call& c) -> py::object {
            py::object self = c["self"];
            c.g("check_is_fitted")(self);
            std::string cls_name = rt::str(self.attr("__class__").attr("__name__"));
            // Tested after check_is_fitted, so an unfitted object raises NotFittedError before
            // this ValueError. The flag is read through the instance, so an instance or subclass
            // override decides.
            if (!rt::truth(self.attr("_unwrappable")))
                rt::raise(PyExc_ValueError, cls_name + " is not unwrappable");
            if (!rt::has_attr(self, "estimator_"))
                rt::raise(PyExc_AttributeError, cls_name + " has no fitted estimator to unwrap");
            py::object inner = self.attr("estimator_");
            // Recurses only when the inner flag is the True object itself. A missing flag defaults
            // to False, and a truthy non-bool such as 1 does not count, so such estimators come
            // back as they are.
            if (rt::truth(c["deep"]) &&
                rt::get_attr(inner, "_unwrappable", py::bool_(false)).is(py::bool_(true)))
                return inner.attr("unwrap")(py::arg("deep") = true);
            return inner;
        });
    rt::doc(unwrap, texts::unwrap);
    rt::build_class(m, cls, py::tuple(),
                    {{"__doc__", py::str(texts::UnwrapMetaEstimatorMixin)},
                     {"_unwrappable", py::bool_(true)},
                     {"unwrap", unwrap}});
}

}  // namespace tavlo
