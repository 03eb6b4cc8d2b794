#include "tavlo/estimator.hpp"

#include <memory>

#include "runtime/errors.hpp"

namespace tavlo {

namespace {

// __metadata_request__<method> entries equal to what scikit-learn derives
// from a Python function's signature: every named parameter after self but
// the data arguments.
void add_metadata_requests(rt::Members& members) {
    py::object simple_methods =
        py::module_::import("sklearn.utils._metadata_requests").attr("SIMPLE_METHODS");
    py::object Parameter = py::module_::import("inspect").attr("Parameter");
    rt::Members extra;
    for (auto& [name, value] : members) {
        if (!simple_methods.contains(py::str(name)) || !rt::has_attr(value, "__signature__"))
            continue;
        std::string key = "__metadata_request__" + name;
        bool declared = false;
        for (auto& kv : members) declared = declared || kv.first == key;
        if (declared) continue;
        py::dict requests;
        py::list params = py::list(value.attr("__signature__").attr("parameters").attr("values")());
        for (size_t i = 1; i < params.size(); ++i) {
            py::object p = params[i];
            py::str pname = p.attr("name");
            py::object kind = p.attr("kind");
            if (kind.equal(Parameter.attr("VAR_POSITIONAL")) || kind.equal(Parameter.attr("VAR_KEYWORD")))
                continue;
            bool data = false;
            for (const char* d : {"X", "y", "Y", "Xt", "yt"}) data = data || pname.equal(py::str(d));
            if (!data) requests[pname] = py::none();
        }
        if (py::len(requests)) extra.emplace_back(key, requests);
    }
    for (auto& kv : extra) members.push_back(kv);
}

py::object tags_method(py::module_ m, const std::string& cls_name, MixinTags kind,
                       std::shared_ptr<py::object> cls_cell) {
    return rt::method(
        m, cls_name, "__sklearn_tags__", {rt::arg("self")}, [kind, cls_cell](rt::Call& c) -> py::object {
            py::object self = c["self"];
            py::object tags = rt::builtin("super")(*cls_cell, self).attr("__sklearn_tags__")();
            py::module_ t = py::module_::import("sklearn.utils");
            switch (kind) {
                case MixinTags::Regressor:
                    tags.attr("estimator_type") = "regressor";
                    tags.attr("regressor_tags") = t.attr("RegressorTags")();
                    tags.attr("target_tags").attr("required") = true;
                    break;
                case MixinTags::Classifier:
                    tags.attr("estimator_type") = "classifier";
                    tags.attr("classifier_tags") = t.attr("ClassifierTags")();
                    tags.attr("target_tags").attr("required") = true;
                    break;
                case MixinTags::Transformer:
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
    add_metadata_requests(members);
    auto cls_cell = std::make_shared<py::object>();
    if (tags != MixinTags::None) members.emplace_back("__sklearn_tags__", tags_method(m, name, tags, cls_cell));
    py::object cls = rt::build_class(m, name, bases, std::move(members));
    *cls_cell = cls;
    return cls;
}

}  // namespace tavlo
