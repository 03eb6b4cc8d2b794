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
// the interpreter shuts down, the thread that does it, and the time of the
// next yield to that thread.
bool g_shutting_down = false;
unsigned long g_exiting_thread = 0;
Clock::time_point g_next_yield;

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

// Whether this thread is being ended by finalisation: the interpreter is
// finalising and the thread failed to take the GIL back.  (A thread that
// holds the GIL is the finalising one, or ends itself on purpose.)
bool ended_by_finalisation() { return finalizing() && !PyGILState_Check(); }

void terminate_parking() {
    if (t_depth > 0 && ended_by_finalisation()) park_for_good();
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

// Whether the threading module has set _SHUTTING_DOWN, as it does when the
// interpreter begins to shut down (before it joins the remaining threads
// and runs the exit hooks); then also notes the thread doing that, its
// main thread.  Reads the module's dict: no code of the module runs, and
// importing tavlo need not import threading.
bool shutdown_begun() {
    PyObject* modules = PyImport_GetModuleDict();
    PyObject* threading = PyDict_Check(modules) ? PyDict_GetItemString(modules, "threading") : nullptr;
    if (!threading || !PyModule_Check(threading)) return false;
    PyObject* names = PyModule_GetDict(threading);
    if (PyDict_GetItemString(names, "_SHUTTING_DOWN") != Py_True) return false;
    PyObject* main_thread = PyDict_GetItemString(names, "_main_thread");
    PyObject* ident = main_thread ? PyObject_GetAttrString(main_thread, "_ident") : nullptr;
    g_exiting_thread = ident ? PyLong_AsUnsignedLong(ident) : 0;
    Py_XDECREF(ident);
    // Unknown (0): every thread yields, the exiting one too.
    if (PyErr_Occurred()) {
        PyErr_Clear();
        g_exiting_thread = 0;
    }
    return true;
}

// A thread looping over short native calls that release the GIL only for a
// moment (numpy inside scikit-learn's validation) can keep a thread waiting
// for the GIL from it for seconds: each brief release restarts the
// waiter's clock for asking the GIL back.  While the interpreter shuts
// down, such calls hand the GIL over now and then, so that the exit hooks
// and finalisation run without that delay.
void yield_to_shutdown() {
    if (g_exiting_thread == PyThread_get_thread_ident()) return;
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
