// Native function objects that behave like Python functions.
//
// A Function has a declared parameter list (kinds, defaults, annotations)
// that it presents to inspect.signature, binds call arguments against it
// with the interpreter's own TypeError texts, and hands the bound values to
// a C++ body.  It carries __name__, __qualname__, __module__, __doc__, a
// writable __dict__, a reference to its module's namespace (its globals) and
// to that module's builtins, binds as a method and pickles by module +
// qualified name.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace rt {

enum class Kind { PositionalOrKeyword, VarPositional, KeywordOnly, VarKeyword };

struct Param {
    std::string name;
    Kind kind = Kind::PositionalOrKeyword;
    py::object default_;     // null handle: required
    py::object annotation;   // null handle: none

    // A copy of this parameter carrying an annotation.
    Param ann(py::object a) const {
        Param p = *this;
        p.annotation = std::move(a);
        return p;
    }
};

// Positional-or-keyword parameter, required or with a default.
Param arg(const char* name);
Param arg(const char* name, py::object default_);
// Keyword-only parameter, required or with a default.
Param kwonly(const char* name);
Param kwonly(const char* name, py::object default_);
// *name and **name
Param varpos(const char* name);
Param varkw(const char* name);

// The arguments of one call, bound to the declared parameters.
class Call {
public:
    // `builtins`: the function's builtins dict (null: those of the innermost
    // native call on this thread); `state`: a closure's bound state.
    Call(const std::vector<Param>& params, std::vector<py::object>&& values,
         py::dict kwargs, py::dict globals, py::object builtins = py::object(),
         py::handle state = py::handle())
        : params_(params), values_(std::move(values)), kwargs_(std::move(kwargs)),
          globals_(std::move(globals)), builtins_(std::move(builtins)), state_(state) {}

    // The value bound to a named parameter (default applied).
    py::object operator[](const char* name) const;
    // The value bound to the i-th parameter.
    py::object at(size_t i) const { return values_.at(i); }
    // Extra keyword arguments collected by a **kwargs parameter.
    py::dict kwargs() const { return kwargs_; }
    // A name of the defining module, looked up at call time as Python does:
    // the module's globals, then the function's builtins.
    py::object g(const char* name) const;
    py::dict globals() const { return globals_; }
    // The i-th item of a closure's bound state (see make_closure).
    py::object state(size_t i) const;

private:
    const std::vector<Param>& params_;
    std::vector<py::object> values_;
    py::dict kwargs_;
    py::dict globals_;
    py::object builtins_;
    py::handle state_;  // the closure's state tuple, or null
};

using Body = std::function<py::object(Call&)>;

// Makes a function object.  `module` is the module whose namespace the body
// reads names from; `qualname` defaults to `name`.
py::object make_function(py::module_ module, const std::string& name,
                         std::vector<Param> params, Body body,
                         const std::string& qualname = "");

// Gives a function object made here its declared result (the annotation
// after `->`), shown by its signature and its __annotations__; returns it.
py::object returns(py::object function, py::object annotation);

// Gives a function object its docstring (__doc__); returns it.
py::object doc(py::object function, const char* text);

// Whether `function` is a function object made here around `body`.
bool runs(py::handle function, py::object (*body)(Call&));
// Whether `bound` (self.<name>) is a method bound to `self` whose function is
// made here around `body`: no subclass or instance attribute replaces it.
bool runs_bound(py::handle bound, py::handle self, py::object (*body)(Call&));

// Defines a function and binds it in the module under its name.
py::object def(py::module_ module, const std::string& name, std::vector<Param> params,
               Body body);

// A function with bound state: an inner function of a method, or a task
// handed to joblib.  Its body reads the state through Call::state.  It
// pickles as a call of the package's factory (`_rebuild` of the root's
// `_runtime` module) with its module, qualified name and state; the factory
// imports that module and calls the builder registered under the name, so a
// process worker gets the same closure back.
py::object make_closure(py::module_ module, const std::string& qualname,
                        std::vector<Param> params, Body body, py::tuple state);

// Rebuilds a closure of `module` named `qualname` from its state; registered
// by the module's exec function, before any closure of it can be pickled.
using Builder = py::object (*)(py::tuple state);
void register_builder(const std::string& module, const std::string& qualname, Builder build);

// The body of the `_runtime` module: binds the factory `_rebuild`.
void exec_runtime(py::module_ m);

// Makes the function type ready; called once by the extension's exec step.
void init_function_type();

}  // namespace rt
