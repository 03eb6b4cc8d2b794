// The native function type: argument binding, signature, descriptor and
// pickling protocol.  Reference counting of the type's own slots lives here.
#include "runtime/function.hpp"

#include "runtime/semantics.hpp"
#include "runtime/threads.hpp"

#include <structmember.h>

#include <map>
#include <utility>

namespace rt {

// An empty default handle marks the parameter as required; bind_and_call reports it as missing
// when no argument fills it.
Param arg(const char* name) { return Param{name, Kind::PositionalOrKeyword, {}, {}}; }
Param arg(const char* name, py::object d) {
    return Param{name, Kind::PositionalOrKeyword, std::move(d), {}};
}
Param kwonly(const char* name) { return Param{name, Kind::KeywordOnly, {}, {}}; }
Param kwonly(const char* name, py::object d) {
    return Param{name, Kind::KeywordOnly, std::move(d), {}};
}
// Star parameters take no default: bind_and_call gives them the surplus positional arguments as a
// tuple or the unmatched keywords as a dict.
Param varpos(const char* name) { return Param{name, Kind::VarPositional, {}, {}}; }
Param varkw(const char* name) { return Param{name, Kind::VarKeyword, {}, {}}; }

// Linear search in declaration order; values_ runs parallel to params_. A name no parameter has is
// a C++ logic_error, not a Python error.
py::object Call::operator[](const char* name) const {
    for (size_t i = 0; i < params_.size(); ++i)
        if (params_[i].name == name) return values_[i];
    throw std::logic_error(std::string("no parameter named ") + name);
}

// Indexes the closure's state tuple; a function without state, or an index at or past the tuple's
// size, throws logic_error. The returned object holds its own reference to the borrowed item.
py::object Call::state(size_t i) const {
    if (!state_ || i >= static_cast<size_t>(PyTuple_GET_SIZE(state_.ptr())))
        throw std::logic_error("closure state has no item " + std::to_string(i));
    return py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(state_.ptr(), i));
}

// Global lookup as Python code does it: the module dict first, then the builtins fixed at
// creation, else current_builtins(). PyDict_GetItemString returns a borrowed pointer and reports
// no lookup error.
py::object Call::g(const char* name) const {
    PyObject* v = PyDict_GetItemString(globals_.ptr(), name);  // borrowed
    if (v) return py::reinterpret_borrow<py::object>(v);
    return builtin_in(builtins_ ? builtins_.ptr() : current_builtins(), name);
}

namespace {

// Everything binding needs about the signature, owned by one function object and deleted in
// function_dealloc; make_function derives the counts from params.
struct Spec {
    std::vector<Param> params;
    Body body;
    // Binding puts positional arguments into slots 0 to n_positional-1, so these parameters are
    // expected first in params.
    size_t n_positional = 0;  // leading positional-or-keyword parameters
    // Used only for the "from N to M" wording of the too-many-arguments message.
    size_t n_pos_defaults = 0;
    bool has_varpos = false;
    bool has_varkw = false;
    py::object returns;  // the declared result; null handle: none
};

// Each PyObject* field holds its own reference or null. The type reaches vectorcall, dict and
// weakreflist through offsets set in init_function_type.
struct FunctionObject {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* dict;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* globals;
    PyObject* builtins;     // the module's builtins dict, fixed at creation
    PyObject* signature;    // cached inspect.Signature
    PyObject* annotations;  // cached dict
    PyObject* code;         // cached code object, made at first use
    PyObject* state;        // a closure's bound state (tuple), else null
    PyObject* weakreflist;
    Spec* spec;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// One static type object, filled and readied by init_function_type on first use.
PyTypeObject FunctionType = {PyVarObject_HEAD_INIT(nullptr, 0)};  // filled in by init
#pragma GCC diagnostic pop

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'" as CPython words missing arguments.
std::string name_list(const std::vector<std::string>& names) {
    auto q = [](const std::string& s) { return "'" + s + "'"; };
    if (names.size() == 1) return q(names[0]);
    if (names.size() == 2) return q(names[0]) + " and " + q(names[1]);
    std::string out;
    // Every name but the last two gets a trailing comma: for three names only "'a', " is added
    // here, then "'b', and 'c'". Callers pass only non-empty lists.
    for (size_t i = 0; i + 2 < names.size(); ++i) out += q(names[i]) + ", ";
    return out + q(names[names.size() - 2]) + ", and " + q(names.back());
}

// Prefixes "qualname()" as CPython's argument errors do, and returns null so a caller can return
// its result directly.
PyObject* type_error(FunctionObject* f, const std::string& tail) {
    PyErr_Format(PyExc_TypeError, "%U() %s", f->qualname, tail.c_str());
    return nullptr;
}

// The interpreter's hint for a misspelt keyword (3.13 and later): the
// closest declared parameter name, or null.  The interpreter's own
// suggestion routine is reached through its _suggestions module so that the
// choice is the same as for a Python function.
#if PY_VERSION_HEX >= 0x030D0000
PyObject* keyword_suggestion(const Spec& spec, PyObject* keyword) {
    // Candidates are the names a keyword can match; star parameters are left out, as bind_and_call
    // skips them.
    PyObject* candidates = PyList_New(0);
    if (!candidates) return nullptr;
    for (const Param& p : spec.params) {
        if (p.kind == Kind::VarKeyword || p.kind == Kind::VarPositional) continue;
        PyObject* name = PyUnicode_FromString(p.name.c_str());
        if (!name || PyList_Append(candidates, name) < 0) {
            Py_XDECREF(name);
            Py_DECREF(candidates);
            return nullptr;
        }
        Py_DECREF(name);
    }
    PyObject* result = nullptr;
    // On any failure the result stays null with a Python error set, which unexpected_keyword
    // clears.
    PyObject* module = PyImport_ImportModule("_suggestions");
    if (module) {
        result = PyObject_CallMethod(module, "_generate_suggestions", "OO", candidates, keyword);
        Py_DECREF(module);
    }
    Py_DECREF(candidates);
    // None or a non-string answer means no suggestion, so the plain message is used.
    if (result == Py_None) Py_CLEAR(result);
    if (result && !PyUnicode_Check(result)) Py_CLEAR(result);
    return result;
}
#endif

PyObject* unexpected_keyword(FunctionObject* f, PyObject* keyword) {
#if PY_VERSION_HEX >= 0x030D0000
    PyObject* hint = keyword_suggestion(*f->spec, keyword);
    PyErr_Clear();  // no hint when it cannot be computed, as the interpreter does
    if (hint) {
        PyErr_Format(PyExc_TypeError,
                     "%U() got an unexpected keyword argument '%S'. Did you mean '%S'?",
                     f->qualname, keyword, hint);
        Py_DECREF(hint);
        return nullptr;
    }
#endif
    PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", f->qualname,
                 keyword);
    return nullptr;
}

PyObject* bind_and_call(PyObject* self, PyObject* const* args, size_t nargsf,
                        PyObject* kwnames) {
    // Binding follows CPython's order: positional arguments fill leading slots, keywords fill
    // slots by name, surplus positionals are checked, missing arguments are reported, and last the
    // values for the body are built.
    auto* f = reinterpret_cast<FunctionObject*>(self);
    const Spec& spec = *f->spec;
    const size_t given = PyVectorcall_NARGS(nargsf);
    const size_t n_params = spec.params.size();
    // Borrowed pointers suffice: the arguments live for the whole vectorcall, and the spec holds
    // the defaults.
    std::vector<PyObject*> slots(n_params, nullptr);  // borrowed
    // Positional arguments past n_positional are not placed here; they become *args or trigger the
    // too-many error below.
    for (size_t i = 0; i < given && i < spec.n_positional; ++i) slots[i] = args[i];

    py::dict kwargs;
    if (kwnames) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            // In vectorcall the keyword values follow the positional ones in args, one per name in
            // kwnames.
            PyObject* value = args[given + k];
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", f->qualname);
                return nullptr;
            }
            Py_ssize_t idx = -1;
            for (size_t i = 0; i < n_params; ++i) {
                // Star parameters cannot be filled by keyword: a keyword with their name goes into
                // **kwargs or is unexpected.
                if (spec.params[i].kind == Kind::VarKeyword ||
                    spec.params[i].kind == Kind::VarPositional)
                    continue;
                if (PyUnicode_CompareWithASCIIString(key, spec.params[i].name.c_str()) == 0) {
                    idx = static_cast<Py_ssize_t>(i);
                    break;
                }
            }
            if (idx < 0) {
                if (!spec.has_varkw) return unexpected_keyword(f, key);
                if (PyDict_SetItem(kwargs.ptr(), key, value) < 0) return nullptr;
                continue;
            }
            // Already filled by a positional argument or an earlier keyword.
            if (slots[idx]) {
                PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'",
                             f->qualname, key);
                return nullptr;
            }
            slots[idx] = value;
        }
    }

    // Example: f(a, b=1) called with three positional arguments gives sig "from 1 to 2" and "f()
    // takes from 1 to 2 positional arguments but 3 were given". With one keyword-only argument
    // also passed it reads "but 3 positional arguments (and 1 keyword-only argument) were given".
    if (given > spec.n_positional && !spec.has_varpos) {
        size_t kwonly_given = 0;
        for (size_t i = spec.n_positional; i < n_params; ++i)
            if (spec.params[i].kind == Kind::KeywordOnly && slots[i]) ++kwonly_given;
        std::string sig;
        bool plural = spec.n_positional != 1;
        if (spec.n_pos_defaults) {
            sig = "from " + std::to_string(spec.n_positional - spec.n_pos_defaults) + " to " +
                  std::to_string(spec.n_positional);
            plural = true;
        } else {
            sig = std::to_string(spec.n_positional);
        }
        std::string kwsig;
        if (kwonly_given)
            kwsig = std::string(" positional argument") + (given != 1 ? "s" : "") + " (and " +
                    std::to_string(kwonly_given) + " keyword-only argument" +
                    (kwonly_given != 1 ? "s" : "") + ")";
        return type_error(f, "takes " + sig + " positional argument" + (plural ? "s" : "") +
                                 " but " + std::to_string(given) + kwsig + " " +
                                 (given == 1 && !kwonly_given ? "was" : "were") + " given");
    }

    // Positional parameters are checked before keyword-only ones, so only the first kind with a
    // gap is reported, e.g. "missing 2 required positional arguments: 'a' and 'b'". Defaults fill
    // empty slots on the way.
    for (Kind kind : {Kind::PositionalOrKeyword, Kind::KeywordOnly}) {
        std::vector<std::string> missing;
        for (size_t i = 0; i < n_params; ++i) {
            const Param& p = spec.params[i];
            if (p.kind != kind || slots[i]) continue;
            if (p.default_) slots[i] = p.default_.ptr();
            else missing.push_back(p.name);
        }
        if (!missing.empty())
            return type_error(f, "missing " + std::to_string(missing.size()) + " required " +
                                     (kind == Kind::KeywordOnly ? "keyword-only" : "positional") +
                                     " argument" + (missing.size() == 1 ? "" : "s") + ": " +
                                     name_list(missing));
    }

    // The values own their references. **kwargs gets the dict of unmatched keywords, empty when
    // there were none; *args gets a tuple of the surplus positional arguments.
    std::vector<py::object> values(n_params);
    for (size_t i = 0; i < n_params; ++i) {
        if (spec.params[i].kind == Kind::VarKeyword) {
            values[i] = kwargs;
        } else if (spec.params[i].kind == Kind::VarPositional) {
            size_t extra = given > spec.n_positional ? given - spec.n_positional : 0;
            py::tuple rest(extra);
            for (size_t k = 0; k < extra; ++k)
                rest[k] = py::reinterpret_borrow<py::object>(args[spec.n_positional + k]);
            values[i] = rest;
        } else {
            values[i] = py::reinterpret_borrow<py::object>(slots[i]);
        }
    }
    // A function emptied by the cycle collector (reached from a finaliser)
    // has no namespace left to run in.
    if (!f->globals) {
        PyErr_Format(PyExc_SystemError, "%U() has been cleared", f->qualname);
        return nullptr;
    }
    return guarded([&]() -> py::object {
        Call call(spec.params, std::move(values), kwargs,
                  py::reinterpret_borrow<py::dict>(f->globals),
                  py::reinterpret_borrow<py::object>(f->builtins), f->state);
        return spec.body(call);
    });
}

// The vectorcall entry: no C++ exception (a failed allocation in the
// binding, for instance) may cross into the interpreter.
PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf,
                              PyObject* kwnames) {
    // The function's builtins are handed to CallScope for the whole call, binding included.
    CallScope scope(reinterpret_cast<FunctionObject*>(self)->builtins);
    PyObject* result = nullptr;
    // A negative status from guarded_status means a Python error is set, so null is returned.
    if (guarded_status([&] { result = bind_and_call(self, args, nargsf, kwnames); }) < 0)
        return nullptr;
    return result;
}

PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    // Looked up on the class (obj null) or on None, the function comes back unbound, as a Python
    // function does; on an instance it becomes a bound method.
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject* function_repr(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

PyObject* closure_reduce(FunctionObject* f) {
    return guarded([&]() -> py::object {
        // The factory is the _runtime module of the top-level package. For __module__ "pkg.sub"
        // the root is "pkg", so unpickling calls pkg._runtime._rebuild(module, qualname, state),
        // which needs a builder registered for that pair.
        std::string module = py::str(f->module).cast<std::string>();
        std::string root = module.substr(0, module.find('.'));
        py::object factory = py::module_::import((root + "._runtime").c_str()).attr("_rebuild");
        return py::make_tuple(factory, py::make_tuple(py::reinterpret_borrow<py::object>(f->module),
                                                      py::reinterpret_borrow<py::object>(f->qualname),
                                                      py::reinterpret_borrow<py::object>(f->state)));
    });
}

PyObject* function_reduce(PyObject* self, PyObject*) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    // Only closures carry state. A string result makes pickle store a reference by name instead of
    // the object.
    if (f->state) return closure_reduce(f);
    // Pickled as a global: the unpickler imports __module__ and looks up
    // the qualified name.
    return Py_NewRef(f->qualname);
}

int function_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->dict);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->globals);
    Py_VISIT(f->builtins);
    Py_VISIT(f->signature);
    Py_VISIT(f->annotations);
    Py_VISIT(f->code);
    Py_VISIT(f->state);
    // Defaults and annotations kept inside the spec are references the collector cannot see unless
    // they are visited here.
    if (f->spec)
        for (const Param& p : f->spec->params) {
            Py_VISIT(p.default_.ptr());
            Py_VISIT(p.annotation.ptr());
        }
    if (f->spec) Py_VISIT(f->spec->returns.ptr());
    return 0;
}

int function_clear(PyObject* self) {
    // Name, qualname and module are kept so that repr and error messages still work on a cleared
    // function. The spec stays, with its defaults and annotations released, and the cleared
    // globals make bind_and_call refuse to run the body.
    auto* f = reinterpret_cast<FunctionObject*>(self);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->builtins);
    Py_CLEAR(f->signature);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->code);
    Py_CLEAR(f->state);
    if (f->spec)
        for (Param& p : f->spec->params) {
            p.default_ = py::object();
            p.annotation = py::object();
        }
    if (f->spec) f->spec->returns = py::object();
    return 0;
}

void function_dealloc(PyObject* self) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    // Untracked before any field is released, so the collector never visits a half-torn object;
    // weak references are cleared while the object is still whole.
    PyObject_GC_UnTrack(self);
    if (f->weakreflist) PyObject_ClearWeakRefs(self);
    function_clear(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    // Deleting the spec releases the body and the remaining Python references in params.
    delete f->spec;
    f->spec = nullptr;
    PyTypeObject* tp = Py_TYPE(self);
    tp->tp_free(self);
}

PyObject* get_signature(PyObject* self, void*) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    // Built once from the spec and cached; set_signature and returns replace or drop the cache.
    if (f->signature) return Py_NewRef(f->signature);
    return guarded([&]() -> py::object {
        py::module_ inspect = py::module_::import("inspect");
        py::object Parameter = inspect.attr("Parameter");
        py::object empty = Parameter.attr("empty");
        py::list params;
        for (const Param& p : f->spec->params) {
            // Each Kind maps to the inspect.Parameter kind of the same meaning; a missing default
            // or annotation becomes Parameter.empty.
            const char* kind = p.kind == Kind::PositionalOrKeyword ? "POSITIONAL_OR_KEYWORD"
                               : p.kind == Kind::VarPositional    ? "VAR_POSITIONAL"
                               : p.kind == Kind::KeywordOnly      ? "KEYWORD_ONLY"
                                                                  : "VAR_KEYWORD";
            params.append(Parameter(p.name, Parameter.attr(kind),
                                    py::arg("default") = p.default_ ? p.default_ : empty,
                                    py::arg("annotation") = p.annotation ? p.annotation : empty));
        }
        py::object sig = inspect.attr("Signature")(
            params, py::arg("return_annotation") =
                        f->spec->returns ? f->spec->returns : inspect.attr("Signature").attr("empty"));
        // The cache takes its own reference from a copy, while sig goes to the caller.
        f->signature = py::object(sig).release().ptr();
        return sig;
    });
}

PyObject* get_annotations(PyObject* self, void*) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    // Built on first access from the parameters' annotations, with "return" added last, and
    // cached. The same dict is returned each time, so edits to it persist.
    if (!f->annotations) {
        PyObject* d = PyDict_New();
        if (!d) return nullptr;
        for (const Param& p : f->spec->params)
            if (p.annotation && PyDict_SetItemString(d, p.name.c_str(), p.annotation.ptr()) < 0) {
                Py_DECREF(d);
                return nullptr;
            }
        if (f->spec->returns && PyDict_SetItemString(d, "return", f->spec->returns.ptr()) < 0) {
            Py_DECREF(d);
            return nullptr;
        }
        f->annotations = d;
    }
    return Py_NewRef(f->annotations);
}

// A dict replaces the annotations; None or deleting them leaves an empty
// dict, as for a Python function.
int set_annotations(PyObject* self, PyObject* value, void*) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    if (value == nullptr || value == Py_None) {
        PyObject* d = PyDict_New();
        if (!d) return -1;
        Py_XSETREF(f->annotations, d);
        return 0;
    }
    // Any other type is refused with the interpreter's own message.
    if (!PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(f->annotations, Py_NewRef(value));
    return 0;
}

// Introspection reports these objects as functions: scikit-learn derives
// metadata requests only from methods for which inspect.isfunction holds,
// and isinstance consults __class__.  The C API's own type checks stay exact.
// A closure reports its own type: cloudpickle (joblib's process workers)
// would otherwise pickle it as Python code instead of through __reduce__.
PyObject* get_class(PyObject* self, void*) {
    if (reinterpret_cast<FunctionObject*>(self)->state) return Py_NewRef(Py_TYPE(self));
    return Py_NewRef(reinterpret_cast<PyObject*>(&PyFunction_Type));
}

// "a, b, *, c, **kw" and "a, b, c=c, **kw": the parameter list of a Python
// function with these parameters, and the call that passes them all on.
std::pair<std::string, std::string> forwarding_lists(const std::vector<Param>& params) {
    // Example: parameters a, keyword-only b and **kw give header "a, *, b, **kw" and call "a, b=b,
    // **kw". A bare "*" is added only before the first keyword-only parameter, and only when no
    // *args came before it.
    std::string header, call;
    auto add = [](std::string& list, const std::string& item) {
        list += (list.empty() ? "" : ", ") + item;
    };
    bool star = false;
    for (const Param& p : params) {
        switch (p.kind) {
            case Kind::PositionalOrKeyword:
                add(header, p.name);
                add(call, p.name);
                break;
            case Kind::VarPositional:
                add(header, "*" + p.name);
                add(call, "*" + p.name);
                star = true;
                break;
            case Kind::KeywordOnly:
                if (!star) add(header, "*");
                star = true;
                add(header, p.name);
                add(call, p.name + "=" + p.name);
                break;
            case Kind::VarKeyword:
                add(header, "**" + p.name);
                add(call, "**" + p.name);
                break;
        }
    }
    return {header, call};
}

// __code__: the code of a Python function with the same name and
// parameters whose body calls the native function found under the module
// and qualified name (through the __wrapped__ of a decorator there).
// Introspection reads name, file, flags and argument names from it, and a
// pickler that rebuilds a function from its code -- as cloudpickle does for
// a function it cannot find by name, such as the original behind a
// decorator or one held from before importlib.reload -- rebuilds one that
// works.  An empty code object stands in when no such source can be written.
py::object forwarding_code(FunctionObject* f) {
    // The code's filename is the module's __file__ when that is a string, else a placeholder name.
    PyObject* file = f->globals ? PyDict_GetItemString(f->globals, "__file__") : nullptr;
    py::object filename = file && PyUnicode_Check(file) ? py::reinterpret_borrow<py::object>(file)
                                                        : py::str("<tavlo>");
    py::str name = py::reinterpret_borrow<py::str>(f->name);
    py::object iskeyword = py::module_::import("keyword").attr("iskeyword");
    // Source is written only when the name can follow "def" (an identifier, not a keyword) and
    // __module__ is a string that repr can put into the body.
    bool writable = truth(name.attr("isidentifier")()) && !truth(iskeyword(name)) &&
                    PyUnicode_Check(f->module);
    // A parameter must not shadow a name the body uses.
    for (const Param& p : f->spec->params)
        for (const char* used : {"_tavlo_f", "_tavlo_part", "__import__", "getattr", "hasattr"})
            if (p.name == used) writable = false;
    // The empty code object still carries the filename and name for introspection.
    if (!writable) {
        PyObject* code = reinterpret_cast<PyObject*>(
            PyCode_NewEmpty(py::str(filename).cast<std::string>().c_str(),
                            name.cast<std::string>().c_str(), 1));
        if (!code) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(code);
    }
    auto [header, call] = forwarding_lists(f->spec->params);
    // Example: for fit(self, X) in module "pkg.m" with qualname "Model.fit", the body imports
    // pkg.m, walks to Model and then fit by getattr, unwraps __wrapped__ and returns fit(self, X).
    const std::string src =
        "def " + name.cast<std::string>() + "(" + header + "):\n"
        "    _tavlo_f = __import__('importlib').import_module(" + repr(f->module) + ")\n"
        "    for _tavlo_part in " + repr(f->qualname) + ".split('.'):\n"
        "        _tavlo_f = getattr(_tavlo_f, _tavlo_part)\n"
        "    while hasattr(_tavlo_f, '__wrapped__'):\n"
        "        _tavlo_f = _tavlo_f.__wrapped__\n"
        "    return _tavlo_f(" + call + ")\n";
    // Compiling the module-level source yields a code object whose constants include the
    // function's code. compile sets only the bare name, so co_qualname is replaced with the native
    // function's qualname.
    py::object module_code = builtin_in(nullptr, "compile")(src, filename, "exec");
    for (py::handle c : module_code.attr("co_consts"))
        if (PyCode_Check(c.ptr()) && py::str(c.attr("co_name")).equal(name))
            return c.attr("replace")(py::arg("co_qualname") = py::reinterpret_borrow<py::str>(f->qualname));
    raise(PyExc_SystemError, "no code object compiled for " + name.cast<std::string>());
}

// Made once per function (a Python function's __code__ is one object too).
PyObject* get_code(PyObject* self, void*) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    // A failure leaves the cache empty, so the next access tries again.
    if (!f->code) {
        PyObject* code = guarded([f] { return forwarding_code(f); });
        if (!code) return nullptr;
        Py_XSETREF(f->code, code);
    }
    return Py_NewRef(f->code);
}

// __closure__ reads None even for a function that carries closure state.
PyObject* get_none(PyObject*, void*) { Py_RETURN_NONE; }

// A new empty tuple on every read.
PyObject* get_empty_tuple(PyObject*, void*) { return PyTuple_New(0); }

PyObject* get_builtins(PyObject* self, void*) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    // Reads None once function_clear has dropped the builtins.
    return Py_NewRef(f->builtins ? f->builtins : Py_None);
}

PyObject* get_defaults(PyObject* self, void*) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    // Collects the positional-or-keyword defaults in declaration order: f(a, b=1, c=2) gives (1,
    // 2). The tuple is rebuilt on each read and has no setter, so binding never sees edits.
    PyObject* list = PyList_New(0);
    if (!list) return nullptr;
    for (const Param& p : f->spec->params)
        if (p.kind == Kind::PositionalOrKeyword && p.default_ &&
            PyList_Append(list, p.default_.ptr()) < 0) {
            Py_DECREF(list);
            return nullptr;
        }
    // With no defaults the result is None, as for a Python function.
    if (PyList_GET_SIZE(list) == 0) {
        Py_DECREF(list);
        Py_RETURN_NONE;
    }
    PyObject* tuple = PyList_AsTuple(list);
    Py_DECREF(list);
    return tuple;
}

PyObject* get_kwdefaults(PyObject* self, void*) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    // A fresh dict of the keyword-only defaults on each read, so editing it does not change
    // binding; None when there are none.
    PyObject* d = PyDict_New();
    if (!d) return nullptr;
    for (const Param& p : f->spec->params)
        if (p.kind == Kind::KeywordOnly && p.default_ &&
            PyDict_SetItemString(d, p.name.c_str(), p.default_.ptr()) < 0) {
            Py_DECREF(d);
            return nullptr;
        }
    if (PyDict_GET_SIZE(d) == 0) {
        Py_DECREF(d);
        Py_RETURN_NONE;
    }
    return d;
}

template <size_t Offset>
PyObject* get_field(PyObject* self, void*) {
    // Offset selects the field; a null field, such as globals after function_clear, reads as None.
    PyObject* v = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + Offset);
    return Py_NewRef(v ? v : Py_None);
}

// __name__ and __qualname__: strings only, and not deletable; the closure
// is the attribute's name for the interpreter's own error text.
template <size_t Offset>
int set_str_field(PyObject* self, PyObject* value, void* closure) {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object",
                     static_cast<const char*>(closure));
        return -1;
    }
    // Py_XSETREF stores the new reference before it releases the old one.
    PyObject** slot = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + Offset);
    Py_XSETREF(*slot, Py_NewRef(value));
    return 0;
}

// __module__ and __doc__: any object; deleting leaves None, as for a Python
// function.
template <size_t Offset>
int set_any_field(PyObject* self, PyObject* value, void*) {
    PyObject** slot = reinterpret_cast<PyObject**>(reinterpret_cast<char*>(self) + Offset);
    Py_XSETREF(*slot, Py_NewRef(value ? value : Py_None));
    return 0;
}

// An explicit __signature__ replaces the declared one; None or deleting it
// goes back to the declared parameters.
int set_signature(PyObject* self, PyObject* value, void*) {
    auto* f = reinterpret_cast<FunctionObject*>(self);
    if (value == Py_None) value = nullptr;
    Py_XSETREF(f->signature, Py_XNewRef(value));
    return 0;
}

#define FIELD(name) offsetof(FunctionObject, name)

// The last member of the name entries is the text set_str_field quotes in its error. Entries
// without a setter are read-only, so assigning to them raises AttributeError.
PyGetSetDef function_getset[] = {
    {"__name__", get_field<FIELD(name)>, set_str_field<FIELD(name)>, nullptr,
     const_cast<char*>("__name__")},
    {"__qualname__", get_field<FIELD(qualname)>, set_str_field<FIELD(qualname)>, nullptr,
     const_cast<char*>("__qualname__")},
    {"__module__", get_field<FIELD(module)>, set_any_field<FIELD(module)>, nullptr, nullptr},
    {"__doc__", get_field<FIELD(doc)>, set_any_field<FIELD(doc)>, nullptr, nullptr},
    {"__globals__", get_field<FIELD(globals)>, nullptr, nullptr, nullptr},
    {"__signature__", get_signature, set_signature, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__defaults__", get_defaults, nullptr, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {"__class__", get_class, nullptr, nullptr, nullptr},
    {"__code__", get_code, nullptr, nullptr, nullptr},
    {"__closure__", get_none, nullptr, nullptr, nullptr},
    {"__builtins__", get_builtins, nullptr, nullptr, nullptr},
    {"__type_params__", get_empty_tuple, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A module's builtins as a function defined in it takes them when made: its
// __builtins__ (a module stands for its dict), else the builtins module's.
py::object module_builtins(PyObject* globals) {
    // A __builtins__ that is neither a module nor a dict falls through to the builtins module's
    // dict.
    PyObject* b = globals ? PyDict_GetItemString(globals, "__builtins__") : nullptr;  // borrowed
    if (b && PyModule_Check(b)) b = PyModule_GetDict(b);
    if (b && PyDict_Check(b)) return py::reinterpret_borrow<py::object>(b);
    return py::module_::import("builtins").attr("__dict__");
}

}  // namespace

void init_function_type() {
    // Once readied, the type is not filled again.
    if (FunctionType.tp_flags & Py_TPFLAGS_READY) return;
    FunctionType.tp_name = "tavlo.function";
    FunctionType.tp_basicsize = sizeof(FunctionObject);
    // Py_TPFLAGS_METHOD_DESCRIPTOR lets the interpreter pass the instance as first argument
    // without making a bound method first; tp_call routes ordinary calls to the vectorcall slot.
    FunctionType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                            Py_TPFLAGS_METHOD_DESCRIPTOR;
    FunctionType.tp_call = PyVectorcall_Call;
    FunctionType.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
    FunctionType.tp_dictoffset = offsetof(FunctionObject, dict);
    FunctionType.tp_weaklistoffset = offsetof(FunctionObject, weakreflist);
    FunctionType.tp_descr_get = function_descr_get;
    FunctionType.tp_repr = function_repr;
    FunctionType.tp_traverse = function_traverse;
    FunctionType.tp_clear = function_clear;
    FunctionType.tp_dealloc = function_dealloc;
    FunctionType.tp_getset = function_getset;
    FunctionType.tp_methods = function_methods;
    if (PyType_Ready(&FunctionType) < 0) throw py::error_already_set();
}

py::object make_function(py::module_ module, const std::string& name, std::vector<Param> params,
                         Body body, const std::string& qualname) {
    init_function_type();
    // PyObject_GC_New leaves the fields uninitialised, so each one is set below before anything
    // can fail.
    auto* f = PyObject_GC_New(FunctionObject, &FunctionType);
    if (!f) throw py::error_already_set();
    f->vectorcall = function_vectorcall;
    f->dict = nullptr;
    f->signature = nullptr;
    f->annotations = nullptr;
    f->code = nullptr;
    f->state = nullptr;
    f->weakreflist = nullptr;
    f->name = py::str(name).release().ptr();
    f->qualname = py::str(qualname.empty() ? name : qualname).release().ptr();
    f->module = py::object(module.attr("__name__")).release().ptr();
    f->doc = Py_NewRef(Py_None);
    f->globals = Py_NewRef(PyModule_GetDict(module.ptr()));
    // Null until result owns the object, so dealloc after a failure in module_builtins sees a
    // valid field.
    f->builtins = nullptr;
    f->spec = new Spec();
    // Counts are taken from params before they are moved into the spec.
    for (const Param& p : params) {
        if (p.kind == Kind::PositionalOrKeyword) {
            ++f->spec->n_positional;
            if (p.default_) ++f->spec->n_pos_defaults;
        }
        if (p.kind == Kind::VarPositional) f->spec->has_varpos = true;
        if (p.kind == Kind::VarKeyword) f->spec->has_varkw = true;
    }
    f->spec->params = std::move(params);
    f->spec->body = std::move(body);
    // From here result owns the object: if module_builtins throws, dealloc frees it with every
    // field set.
    py::object result = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(f));
    f->builtins = module_builtins(f->globals).release().ptr();
    // Tracked only once complete, since the collector may traverse it from then on.
    PyObject_GC_Track(f);
    return result;
}

py::object doc(py::object function, const char* text) {
    // Sets __doc__ through the attribute and returns the same function, so calls can be chained.
    function.attr("__doc__") = py::str(text);
    return function;
}

py::object returns(py::object function, py::object annotation) {
    init_function_type();
    // Only objects of exactly this type are accepted; anything else is a C++ invalid_argument.
    if (Py_TYPE(function.ptr()) != &FunctionType)
        throw std::invalid_argument("returns: not a native function object");
    auto* f = reinterpret_cast<FunctionObject*>(function.ptr());
    f->spec->returns = std::move(annotation);
    // The cached signature and annotations are dropped so the next read rebuilds them with the new
    // return annotation; an explicitly set __signature__ is dropped too.
    Py_CLEAR(f->signature);
    Py_CLEAR(f->annotations);
    return function;
}

bool runs(py::handle function, py::object (*body)(Call&)) {
    if (!function || Py_TYPE(function.ptr()) != &FunctionType) return false;
    // std::function::target yields null unless the body holds exactly a plain function pointer of
    // this type, so a body held as a lambda never matches.
    auto* const* target = reinterpret_cast<FunctionObject*>(function.ptr())
                              ->spec->body.target<py::object (*)(Call&)>();
    return target && *target == body;
}

bool runs_bound(py::handle bound, py::handle self, py::object (*body)(Call&)) {
    // True only for a bound method whose self is this very object and whose function runs body.
    return PyMethod_Check(bound.ptr()) && PyMethod_GET_SELF(bound.ptr()) == self.ptr() &&
           runs(PyMethod_GET_FUNCTION(bound.ptr()), body);
}

py::object make_closure(py::module_ module, const std::string& qualname, std::vector<Param> params,
                        Body body, py::tuple state) {
    // The name is the part after the last dot, or the whole qualname without one (rfind gives
    // npos, and npos + 1 is 0): "make_scorer.score" gives "score".
    const std::string name = qualname.substr(qualname.rfind('.') + 1);
    py::object f = make_function(module, name, std::move(params), std::move(body), qualname);
    // The object takes over the state tuple's reference. Non-null state makes it report its own
    // __class__ and pickle through _rebuild.
    reinterpret_cast<FunctionObject*>(f.ptr())->state = state.release().ptr();
    return f;
}

namespace {
// Builders by "module:qualname"; function pointers only, filled by module
// exec functions.
std::map<std::string, Builder>& builders() {
    // A function-local static, so the table exists whenever any module's exec function registers
    // into it.
    static std::map<std::string, Builder> table;
    return table;
}
}  // namespace

void register_builder(const std::string& module, const std::string& qualname, Builder build) {
    // Keyed as "module:qualname", the key _rebuild looks up; a later registration for the same key
    // replaces the earlier.
    builders()[module + ":" + qualname] = build;
}

void exec_runtime(py::module_ m) {
    def(m, "_rebuild", {arg("module"), arg("qualname"), arg("state")}, [](Call& c) -> py::object {
        std::string module = py::str(c["module"]).cast<std::string>();
        std::string qualname = py::str(c["qualname"]).cast<std::string>();
        // Importing the module first runs its exec function, which registers its builders, so a
        // fresh process can rebuild the closure.
        py::module_::import("importlib").attr("import_module")(module);
        auto it = builders().find(module + ":" + qualname);
        if (it == builders().end())
            raise(PyExc_LookupError, "no closure " + qualname + " in " + module);
        py::object state = c["state"];
        // The state must be a tuple, since make_closure stores it as the closure's state tuple.
        if (!PyTuple_Check(state.ptr())) raise(PyExc_TypeError, "closure state must be a tuple");
        return it->second(py::reinterpret_borrow<py::tuple>(state));
    });
}

py::object def(py::module_ module, const std::string& name, std::vector<Param> params, Body body) {
    // The function is made, then bound in the module under its name.
    py::object f = make_function(module, name, std::move(params), std::move(body));
    module.attr(name.c_str()) = f;
    return f;
}

}  // namespace rt
