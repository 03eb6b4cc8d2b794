// Native calls and the interpreter's threads.
//
// At interpreter exit, a daemon thread that takes the GIL back once
// finalisation has begun is ended by a forced unwind (pthread_exit).  Were
// it inside a native call, the unwind would run that call's destructors,
// which release Python objects with no thread state held.  So no native call
// is left in progress on another thread when finalisation begins: an atexit
// hook (registered when the root package executes) waits, with the GIL
// released, for the calls in progress to return, and a call that starts on
// another thread after that parks its thread, GIL released, until the
// process ends (what CPython 3.14 does with every such thread).  A call
// still running after a grace period is no longer waited for, and a parked
// thread resumes its call after the same period if finalisation has not
// begun by then (an exit hook may be joining it).
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace rt {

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
};

// The builtins dict of the innermost native call on this thread (borrowed),
// or null outside any.
PyObject* current_builtins();

// Registers the exit hook with the atexit module (once per interpreter).
void register_exit_wait();

// Runs `work` (plain C++, no Python API) with the GIL released.  The GIL is
// taken back in ordinary control flow, not in a destructor: a forced unwind
// starting there must be able to propagate.
template <class F>
void without_gil(F&& work) {
    PyThreadState* saved = PyEval_SaveThread();
    try {
        work();
    } catch (...) {
        PyEval_RestoreThread(saved);
        throw;
    }
    PyEval_RestoreThread(saved);
}

// without_gil when `release` (work large enough to be worth the switch),
// otherwise `work` run with the GIL held.
template <class F>
void without_gil_if(bool release, F&& work) {
    if (release) without_gil(work);
    else work();
}

}  // namespace rt
