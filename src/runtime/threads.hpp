// Native calls and the interpreter's threads.
//
// At interpreter exit (before CPython 3.14), a daemon thread that takes the
// GIL back once finalisation has begun is ended by a forced unwind
// (pthread_exit) from wherever it took the GIL: inside the caller's code
// that a native call ran (an inner fit, clone, an array-like's __array__,
// scikit-learn's validation), or inside a native call's own step.  Were that
// unwind to run a native frame's destructors, they would release Python
// objects with no thread state held.  So the extension parks such a thread
// for good instead, as CPython 3.14 does with every such thread:
//
// - The personality routine of every frame of the extension is wrapped (see
//   CMakeLists.txt): a forced unwind during finalisation that reaches any of
//   them parks the thread before that frame's cleanups run.  Every call
//   from native code into Python is thereby a parking boundary, with
//   nothing to mark at the call sites.
// - A third-party frame that lets no exception through (numpy's C++
//   np.unique, which releases the GIL) turns that unwind into
//   std::terminate before it reaches the extension.  While a thread is in a
//   native call, the terminate handler parks it instead.
//
// A thread counts as ended by finalisation when the interpreter finalises
// and the thread holds no thread state, as read from its own state.
//
// Exit waits for nothing and registers no exit hook: no other library's
// hooks or their order matter.  Once shutdown begins, native calls on other
// threads than the exiting one hand the GIL to it now and then, as what it
// is doing needs (threads.cpp): while it joins, only threads it does not
// wait for do, and seldom; afterwards every other thread does.  Once the
// runtime finalises, native calls (from finalisers) look up nothing.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace rt {

// Held for the span of every call of a native function: records the
// function's builtins for rt::builtin and that the thread is in a native
// call (see above).  Touches no Python object, but may release the GIL for
// a moment as it starts.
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

// Installs the terminate handler described above (once per process); a
// new interpreter starts with no shutdown under way.
void prepare_for_exit();

// Runs `work` (plain C++, no Python API) with the GIL released.  The GIL is
// taken back in ordinary control flow, not in a destructor.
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
