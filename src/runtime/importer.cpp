/*
 * Serves the package's Python modules from a static table compiled into the extension, by
 * installing a finder and loader into sys.meta_path. exec_root records the table in g_table,
 * derives the package directory beside the extension file, builds the importer and installs it,
 * sets the root's standard attributes and then runs the root body. For every later import,
 * find_spec looks the dotted name up in the same table and returns a ModuleSpec whose origin is a
 * source-style path under that directory. exec_module then sets the standard attributes and runs
 * the entry's exec function. Because both methods read g_table, exec_root must set it before any
 * import can reach the importer.
 */
#include "runtime/importer.hpp"

#include <string>

#include "runtime/classes.hpp"
#include "runtime/semantics.hpp"
#include "runtime/function.hpp"
#include "runtime/threads.hpp"

namespace rt {

namespace {

// The table of the importer that is installed; fixed for the process.
const ModuleEntry* g_table = nullptr;

// Scans linearly up to the entry whose name is null, comparing whole dotted names, so "a.b" never
// matches "a.b.c". Returns null when no table is installed yet or when nothing matches.
const ModuleEntry* find_entry(const std::string& name) {
    for (const ModuleEntry* e = g_table; e && e->name; ++e)
        if (name == e->name) return e;
    return nullptr;
}

// "<dir>/tavlo/augmentation/__init__.py" for a package,
// "<dir>/tavlo/augmentation/_gaussian_augmentation.py" for a module.
py::str file_for(py::object root_dir, const std::string& name, bool is_package) {
    // Drops the first dotted component and joins the middle ones as directories. For example,
    // "pkg.aug._g" as a module gives root_dir/aug/_g.py, and "pkg" as a package leaves rest empty,
    // which gives root_dir/__init__.py.
    py::object os_path = py::module_::import("os.path");
    py::object path = root_dir;
    std::string rest = name;
    size_t dot;
    // the first component is the package directory itself
    rest = rest.substr(rest.find('.') == std::string::npos ? rest.size() : rest.find('.') + 1);
    while (!rest.empty() && (dot = rest.find('.')) != std::string::npos) {
        path = os_path.attr("join")(path, rest.substr(0, dot));
        rest = rest.substr(dot + 1);
    }
    if (is_package) {
        if (!rest.empty()) path = os_path.attr("join")(path, rest);
        return os_path.attr("join")(path, "__init__.py");
    }
    return os_path.attr("join")(path, rest + ".py");
}

// Sets the standard module attributes in the order the package promises.
void set_standard_attrs(py::module_ m, py::object loader, py::object spec, py::str file,
                        bool is_package) {
    // For a module, __package__ is the name up to its last dot; a name with no dot keeps the whole
    // name, because rfind returns npos.
    std::string name = m.attr("__name__").cast<std::string>();
    m.attr("__package__") = is_package ? py::str(name) : py::str(name.substr(0, name.rfind('.')));
    // An existing __builtins__ is kept; the builtins dict is added only when the module has none.
    if (!has_attr(m, "__builtins__"))
        m.attr("__builtins__") = py::module_::import("builtins").attr("__dict__");
    m.attr("__loader__") = loader;
    m.attr("__spec__") = spec;
    m.attr("__doc__") = py::none();
    m.attr("__file__") = file;
    // For a package, one list object serves as both __path__ and spec.submodule_search_locations,
    // so changes to one show in the other; for a module it stays null and neither is set.
    py::object path_list;
    if (is_package) {
        path_list = py::list();
        path_list.attr("append")(py::module_::import("os.path").attr("dirname")(file));
        m.attr("__path__") = path_list;
    }
    // The spec is updated as well, so spec.origin agrees with __file__ even when the spec came
    // from elsewhere.
    spec.attr("origin") = file;
    spec.attr("has_location") = true;
    if (is_package) spec.attr("submodule_search_locations") = path_list;
    m.attr("__cached__") = py::none();
}

// has_location makes the spec present origin as a file location; a package also gets the directory
// of its __init__.py as its search location.
py::object make_spec(const std::string& name, py::object loader, py::str file, bool is_package) {
    py::object ModuleSpec = py::module_::import("importlib.machinery").attr("ModuleSpec");
    py::object spec = ModuleSpec(name, loader, py::arg("origin") = file,
                                 py::arg("is_package") = is_package);
    spec.attr("has_location") = true;
    if (is_package) {
        py::list locations;
        locations.append(py::module_::import("os.path").attr("dirname")(file));
        spec.attr("submodule_search_locations") = locations;
    }
    return spec;
}

// The finder/loader class, built once per root execution.
py::object make_importer(py::module_ root, py::object root_dir) {
    // Every member is created through method on behalf of root, and the members are then attached
    // to a class made at run time.
    const std::string cls = "_ExtensionImporter";
    Members members;
    members.emplace_back(
        "find_spec",
        method(root, cls, "find_spec",
               {arg("self"), arg("fullname"), arg("path", py::none()), arg("target", py::none())},
               [](Call& c) -> py::object {
                   std::string name = py::str(c["fullname"]).cast<std::string>();
                   const ModuleEntry* e = find_entry(name);
                   // The root's first load goes through the interpreter's
                   // extension loader (this finder is not installed before);
                   // later finds of the root (importlib.reload, a fresh import
                   // after its removal from sys.modules) are served here, so
                   // the root keeps its package spec and runs its body again.
                   if (!e) return py::none();
                   // The importer instance itself is the spec's loader, so importlib later calls
                   // the exec_module defined below.
                   py::object self = c["self"];
                   py::str file = file_for(self.attr("_root_dir"), name, e->is_package);
                   return make_spec(name, self, file, e->is_package);
               }));
    // Returning None lets importlib create the module object in its default way.
    members.emplace_back("create_module",
                         method(root, cls, "create_module", {arg("self"), arg("spec")},
                                [](Call&) -> py::object { return py::none(); }));
    members.emplace_back(
        "exec_module",
        method(root, cls, "exec_module", {arg("self"), arg("module")}, [](Call& c) -> py::object {
            py::object module = c["module"];
            // Module bodies write into the module's own dict.
            if (!PyModule_Check(module.ptr()))
                raise(PyExc_TypeError, "exec_module() expects a module, got " +
                                           str(py::type::of(module).attr("__name__")));
            py::module_ m = py::reinterpret_borrow<py::module_>(module);
            std::string name = m.attr("__name__").cast<std::string>();
            const ModuleEntry* e = find_entry(name);
            // A module whose name is not in the table, for example one whose spec came from
            // another finder, is refused here before any attribute is touched.
            if (!e) raise(PyExc_ImportError, "no module named " + name + " in this extension");
            py::object spec = m.attr("__spec__");
            // The file comes from spec.origin, while package-ness comes from the table and not
            // from the spec. The attributes are set before the body runs, so the body already sees
            // __file__ and __path__.
            set_standard_attrs(m, c["self"], spec, py::str(spec.attr("origin")), e->is_package);
            e->exec(m);
            return py::none();
        }));
    // Calling type(name, (), {}) makes a fresh class, whose only base is object, each time this
    // function runs.
    py::object importer_cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
        cls, py::make_tuple(), py::dict());
    for (auto& [key, value] : members) importer_cls.attr(key.c_str()) = value;
    // install relies on this __module__, together with _root_dir, to recognise importers left by
    // an earlier run of the same root.
    importer_cls.attr("__module__") = root.attr("__name__");
    py::object importer = importer_cls();
    importer.attr("_root_dir") = root_dir;
    return importer;
}

void install(py::module_ root, py::object importer) {
    py::list meta_path = py::module_::import("sys").attr("meta_path");
    // A re-executed root (after a failed import) replaces its old importer.
    for (Py_ssize_t i = py::len(meta_path) - 1; i >= 0; --i) {
        py::object f = meta_path[i];
        if (has_attr(f, "_root_dir") && py::str(py::type::of(f).attr("__module__")).equal(root.attr("__name__")))
            meta_path.attr("pop")(i);
    }
    // Putting the importer at the front means it is consulted before the interpreter's own
    // finders.
    meta_path.insert(0, importer);
}

}  // namespace

py::str module_file(py::module_ module) { return module.attr("__file__"); }

// The table must be stored before anything can import through the new importer.
void exec_root(py::module_ root, const ModuleEntry* table, ExecFn body) {
    g_table = table;
    std::string name = root.attr("__name__").cast<std::string>();
    try {
        py::object os_path = py::module_::import("os.path");
        py::object ext_file = get_attr(root, "__file__", py::none());
        // Falls back to spec.origin when the module has no __file__.
        if (ext_file.is_none()) ext_file = root.attr("__spec__").attr("origin");
        // For example, an extension at /x/pkg.so with the name "pkg" gives root_dir /x/pkg.
        py::object root_dir = os_path.attr("join")(os_path.attr("dirname")(ext_file), name);
        py::object importer = make_importer(root, root_dir);
        install(root, importer);
        prepare_for_exit();
        py::str file = file_for(root_dir, name, true);
        // The root gets a new package spec pointing at root_dir/__init__.py, which replaces the
        // extension-module spec it was loaded with.
        set_standard_attrs(root, importer, make_spec(name, importer, file, true), file, true);
        body(root);
    } catch (py::error_already_set&) {
        // A later import must start afresh.
        py::module_::import("sys").attr("modules").attr("pop")(name, py::none());
        throw;
    }
}

}  // namespace rt
