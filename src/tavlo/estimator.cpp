/*
 * Builds estimator classes through rt::build_class and, when a mixin is named, adds a native
 * __sklearn_tags__ method. That method takes the tags its super() call returns and overwrites only
 * the fields of the chosen mixin. The ClassCell is created before the method, copied into its
 * closure and then passed to build_class, so the method's super() goes through the cell that
 * build_class receives.
 */
#include "tavlo/estimator.hpp"

#include "runtime/semantics.hpp"

namespace tavlo {

namespace {

py::object tags_method(py::module_ m, const std::string& cls_name, MixinTags kind,
                       const rt::ClassCell& cell) {
    return rt::method(
        m, cls_name, "__sklearn_tags__", {rt::arg("self")}, [kind, cell](rt::Call& c) -> py::object {
            py::object self = c["self"];
            py::object tags = cell.super(self).attr("__sklearn_tags__")();
            py::module_ t = py::module_::import("sklearn.utils");
            switch (kind) {
                case MixinTags::Regressor:
                    tags.attr("estimator_type") = "regressor";
                    tags.attr("regressor_tags") = t.attr("RegressorTags")();
                    // Regressor and classifier tags both mark the target as required, so fit is
                    // expected to receive y.
                    tags.attr("target_tags").attr("required") = true;
                    break;
                case MixinTags::Classifier:
                    tags.attr("estimator_type") = "classifier";
                    tags.attr("classifier_tags") = t.attr("ClassifierTags")();
                    tags.attr("target_tags").attr("required") = true;
                    break;
                case MixinTags::Transformer:
                    // Transformers keep whatever estimator_type they inherited; only
                    // transformer_tags is replaced.
                    tags.attr("transformer_tags") = t.attr("TransformerTags")();
                    break;
                case MixinTags::None:
                    break;
            }
            return tags;
        });
}

}  // namespace

py::object build_estimator(py::module_ m, const std::string& name, py::tuple bases,
                           rt::Members members, MixinTags tags) {
    rt::ClassCell cell;
    // With MixinTags::None nothing is added and the class inherits __sklearn_tags__ unchanged.
    if (tags != MixinTags::None) members.emplace_back("__sklearn_tags__", tags_method(m, name, tags, cell));
    return rt::build_class(m, name, bases, std::move(members), cell);
}

}  // namespace tavlo
