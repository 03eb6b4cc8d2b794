#include "runtime/threads.hpp"

#include <unistd.h>
#include <unwind.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace rt {

namespace {

using Clock = std::chrono::steady_clock;

// How often a thread's native calls look whether shutdown has begun, and
// how often and for how long they then hand the GIL over (see
// yield_to_shutdown).
constexpr unsigned kLookEvery = 64;
constexpr auto kYieldEvery = std::chrono::milliseconds(1);
constexpr useconds_t kYieldMicroseconds = 100;

thread_local PyObject* t_builtins = nullptr;
// Native calls in progress on this thread.
thread_local int t_depth = 0;
thread_local unsigned t_calls = 0;

std::terminate_handler g_previous_terminate = nullptr;

// Read and written with the GIL held: whether a native call has seen that
// the interpreter shuts down, how many shutdowns have been seen (a new
// interpreter may shut down again), and the time of the next yield.
bool g_shutting_down = false;
unsigned g_shutdowns = 0;
Clock::time_point g_next_yield;

// Whether this thread yields during shutdown, decided once per shutdown
// (t_decided_for is the count it was decided for).
thread_local unsigned t_decided_for = 0;
thread_local bool t_yields = false;

// What CPython 3.14 does with a thread that finalisation finds running.
[[noreturn]] void park_for_good() {
    for (;;) pause();
}

bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

// Whether this thread holds no thread state: it has released the GIL, or
// is waiting to take it back.  Read from the thread's own state, not from
// the GIL-state API: CPython (before 3.14) answers PyGILState_Check() with 1
// for every thread once a subinterpreter has been created, and again once
// the runtime is finalised, while C exit handlers still run.
bool holds_no_thread_state() {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked() == nullptr;
#elif PY_VERSION_HEX >= 0x030C0000
    return _PyThreadState_UncheckedGet() == nullptr;
#else
    // 3.11 keeps one current thread state for the whole process, the GIL
    // holder's; this thread's own is the one its GIL-state key names (null
    // once the runtime is finalised).
    PyThreadState* own = PyGILState_GetThisThreadState();
    return own == nullptr || _PyThreadState_UncheckedGet() != own;
#endif
}

// Whether this thread is being ended by finalisation: the interpreter is
// finalising and the thread failed to take the GIL back.  (A thread that
// holds the GIL is the finalising one, or ends itself on purpose.)
bool ended_by_finalisation() { return finalizing() && holds_no_thread_state(); }

void terminate_parking() {
    if (t_depth > 0 && ended_by_finalisation()) park_for_good();
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

// threading's module dict (borrowed), or null when it is not imported.
// Read directly: no code of the module runs, and importing tavlo need not
// import threading.
PyObject* threading_names() {
    PyObject* modules = PyImport_GetModuleDict();
    PyObject* threading = PyDict_Check(modules) ? PyDict_GetItemString(modules, "threading") : nullptr;
    return threading && PyModule_Check(threading) ? PyModule_GetDict(threading) : nullptr;
}

// Whether the threading module has set _SHUTTING_DOWN, as it does when the
// interpreter begins to shut down (before it joins the remaining threads
// and runs the exit hooks).
bool shutdown_begun() {
    PyObject* names = threading_names();
    return names && PyDict_GetItemString(names, "_SHUTTING_DOWN") == Py_True;
}

// Whether exit waits for this thread: threading joins its non-daemon
// threads (an executor's workers among them) before it finalises, and its
// main thread, also non-daemon, runs the exit.  Daemon threads, and threads
// started without threading, exit leaves running.
bool exit_waits_for_this_thread() {
    PyObject* names = threading_names();
    PyObject* active = names ? PyDict_GetItemString(names, "_active") : nullptr;
    if (!active || !PyDict_Check(active)) return false;
    PyObject* ident = PyLong_FromUnsignedLong(PyThread_get_thread_ident());
    PyObject* thread = ident ? PyDict_GetItemWithError(active, ident) : nullptr;
    Py_XINCREF(thread);
    Py_XDECREF(ident);
    PyObject* daemonic = thread ? PyObject_GetAttrString(thread, "_daemonic") : nullptr;
    const int is_daemon = daemonic ? PyObject_IsTrue(daemonic) : -1;
    Py_XDECREF(daemonic);
    Py_XDECREF(thread);
    if (PyErr_Occurred()) PyErr_Clear();
    return is_daemon == 0;
}

// A thread looping over short native calls that release the GIL only for a
// moment (numpy inside scikit-learn's validation) can keep a thread waiting
// for the GIL from it for seconds: each brief release restarts the
// waiter's clock for asking the GIL back.  While the interpreter shuts
// down, such calls on the threads that exit leaves running hand the GIL
// over now and then, so that the exit hooks and finalisation run without
// that delay.  The threads exit waits for never yield: while it joins them
// the exiting thread waits on a lock, not for the GIL.
void yield_to_shutdown() {
    if (t_decided_for != g_shutdowns) {
        t_decided_for = g_shutdowns;
        t_yields = !exit_waits_for_this_thread();
    }
    if (!t_yields) return;
    const Clock::time_point now = Clock::now();
    if (now < g_next_yield) return;
    g_next_yield = now + kYieldEvery;
    PyThreadState* saved = PyEval_SaveThread();
    usleep(kYieldMicroseconds);
    PyEval_RestoreThread(saved);
}

}  // namespace

CallScope::CallScope(PyObject* builtins) : previous_builtins_(t_builtins) {
    if (g_shutting_down) {
        yield_to_shutdown();
    } else if (++t_calls % kLookEvery == 0 && shutdown_begun()) {
        g_shutting_down = true;
        ++g_shutdowns;
        yield_to_shutdown();
    }
    t_builtins = builtins;
    ++t_depth;
}

CallScope::~CallScope() {
    --t_depth;
    t_builtins = previous_builtins_;
}

PyObject* current_builtins() { return t_builtins; }

void prepare_for_exit() {
    static std::once_flag installed;
    std::call_once(installed, [] { g_previous_terminate = std::set_terminate(terminate_parking); });
    // A new interpreter (after Py_Finalize) starts with no shutdown under way.
    g_shutting_down = false;
}

}  // namespace rt

// The extension's frames name this personality routine instead of the C++
// runtime's (the linker's --wrap); it runs before any cleanup of its frame.
extern "C" {
_Unwind_Reason_Code __real___gxx_personality_v0(int version, _Unwind_Action actions,
                                                _Unwind_Exception_Class exception_class,
                                                _Unwind_Exception* exception, _Unwind_Context* context);

_Unwind_Reason_Code __wrap___gxx_personality_v0(int version, _Unwind_Action actions,
                                                _Unwind_Exception_Class exception_class,
                                                _Unwind_Exception* exception, _Unwind_Context* context) {
    if ((actions & _UA_FORCE_UNWIND) && rt::ended_by_finalisation()) rt::park_for_good();
    return __real___gxx_personality_v0(version, actions, exception_class, exception, context);
}
}
