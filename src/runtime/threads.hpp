// Native calls and the interpreter's threads.
//
// At interpreter exit (before CPython 3.14), a daemon thread that takes the
// GIL back once finalisation has begun is ended by a forced unwind
// (pthread_exit).  Were it inside a native call, the unwind would run that
// call's destructors, which release Python objects with no thread state
// held.  Two rules keep that from happening:
//
// - Every point where a native call takes the GIL back itself, or calls out
//   into code that may run long (the caller's estimators and callables,
//   joblib, scikit-learn's own fitting), stops a forced unwind there and
//   parks the thread for good instead, as CPython 3.14 does with every such
//   thread.  A thread inside such a call out is safe to leave behind.
// - For the rest of a native call (short native steps that call Python),
//   an exit hook waits, with the GIL released, until no thread is inside one
//   (or a grace period has passed), and a native step that starts on another
//   thread after that parks, GIL released, until finalisation (then for
//   good) or for a short while if finalisation does not follow.
//
// The exit hook runs the exit hooks registered before it first, so that its
// wait is the last thing before finalisation: an earlier hook that joins a
// worker calling the package is never held up by parked calls.
#pragma once

#include <pybind11/pybind11.h>

#include <type_traits>
#include <utility>

namespace py = pybind11;

namespace rt {

namespace detail {
// Where a thread is: in no native call, in a native step, or in a call out
// of one (see above).
enum class Where : unsigned char { Elsewhere, Inside, Outside };
}  // namespace detail

// Held for the span of every call of a native function, with the GIL held.
// Parks the thread instead when the interpreter is exiting (see above), and
// records the function's builtins for rt::builtin.  Touches no Python object
// when it ends, so that it is safe in any unwind.
class CallScope {
public:
    explicit CallScope(PyObject* builtins);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    PyObject* previous_builtins_;
    detail::Where previous_;
};

// The builtins dict of the innermost native call on this thread (borrowed),
// or null outside any.
PyObject* current_builtins();

// Registers the exit hook with the atexit module, or moves it to the top
// (the hook that runs first) when it is already registered.  Called when the
// root package executes and again after each of its modules loads, since
// the libraries those import register exit hooks of their own.
void register_exit_wait();

// PyEval_RestoreThread, except that a thread ended by the interpreter there
// is parked for good instead of unwinding the caller's frames.
void restore_thread(PyThreadState* saved);

namespace detail {
// The thread stops counting as inside a native step; returns whether it did.
bool step_out();
// Undoes step_out(`was_in`); parks first when the interpreter is exiting.
void step_back_in(bool was_in);
// call(data), except that a forced unwind from it parks the thread for good.
PyObject* call_parking(PyObject* (*call)(void*), void* data);
}  // namespace detail

// Runs `call`, a call into Python that returns a new reference or null, as
// a call out of the package (see above).  `call` must hold no object with a
// destructor: raw pointers only.
template <class F>
PyObject* outside(F&& call) {
    using Call = std::remove_reference_t<F>;
    const bool was_in = detail::step_out();
    // A call into the C API throws nothing but a forced unwind, which
    // call_parking stops.
    PyObject* result = detail::call_parking([](void* f) { return (*static_cast<Call*>(f))(); }, &call);
    detail::step_back_in(was_in);
    return result;
}

// f(args...), with pybind11's argument syntax (py::arg, *args, **kwargs), as
// a call out of the package: for the caller's estimators and callables and
// for library calls that run them or may run long.
template <class... Args>
py::object call_out(py::handle f, Args&&... args) {
    auto collected = py::detail::collect_arguments<py::return_value_policy::automatic_reference>(
        std::forward<Args>(args)...);
    py::object positional = collected.args();
    py::object keywords = collected.kwargs();
    PyObject* fp = f.ptr();
    PyObject* ap = positional.ptr();
    PyObject* kp = keywords.ptr();
    PyObject* result = outside([fp, ap, kp] { return PyObject_Call(fp, ap, kp); });
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

// Runs `work` (plain C++, no Python API) with the GIL released.  The GIL is
// taken back in ordinary control flow, not in a destructor.
template <class F>
void without_gil(F&& work) {
    PyThreadState* saved = PyEval_SaveThread();
    try {
        work();
    } catch (...) {
        restore_thread(saved);
        throw;
    }
    restore_thread(saved);
}

// without_gil when `release` (work large enough to be worth the switch),
// otherwise `work` run with the GIL held.
template <class F>
void without_gil_if(bool release, F&& work) {
    if (release) without_gil(work);
    else work();
}

}  // namespace rt
