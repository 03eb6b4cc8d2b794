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

// How often a thread's native calls look whether shutdown has begun; once
// it has, how often the exiting thread's doings are looked at, and how
// often and for how long other threads then hand the GIL over (see
// yield_to_shutdown).
constexpr unsigned kLookEvery = 64;
constexpr auto kLookAtExitEvery = std::chrono::milliseconds(1);
constexpr auto kYieldEvery = std::chrono::milliseconds(1);
constexpr auto kYieldWhileJoiningEvery = std::chrono::milliseconds(10);
constexpr useconds_t kYieldMicroseconds = 100;

thread_local PyObject* t_builtins = nullptr;
// Native calls in progress on this thread.
thread_local int t_depth = 0;
thread_local unsigned t_calls = 0;

std::terminate_handler g_previous_terminate = nullptr;

// What native calls have seen of the interpreter's shutdown; read and
// written with the GIL held.
struct Shutdown {
    bool seen = false;
    // Shutdowns seen so far: a new interpreter may shut down again.
    unsigned count = 0;
    // Whether the exiting thread was, at the last look, inside threading's
    // _shutdown, joining the threads exit waits for; and its ident (0 while
    // unknown).
    bool joining = false;
    unsigned long exiting = 0;
    Clock::time_point next_look, last_yield;
};
Shutdown g_shutdown;

// Whether exit waits for this thread, decided once per shutdown
// (t_decided_for is the count it was decided for).
thread_local unsigned t_decided_for = 0;
thread_local bool t_waited_for = false;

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
// import threading.  sys.modules is read through sys, which answers null
// once the interpreter has dropped its modules (PyImport_GetModuleDict
// would abort the process then).
PyObject* threading_names() {
    PyObject* modules = PySys_GetObject("modules");
    PyObject* threading = modules && PyDict_Check(modules) ? PyDict_GetItemString(modules, "threading") : nullptr;
    return threading && PyModule_Check(threading) ? PyModule_GetDict(threading) : nullptr;
}

// Whether the threading module has set _SHUTTING_DOWN, as it does when the
// interpreter begins to shut down (before it joins the remaining threads
// and runs the exit hooks).
bool shutdown_begun(PyObject* names) {
    return names && PyDict_GetItemString(names, "_SHUTTING_DOWN") == Py_True;
}

// Whether exit joins this thread: threading joins the threads it lists
// whose `daemon` is false (an executor's workers among them), read as
// threading reads it, a class attribute included.  Threads started without
// threading, exit leaves running.
bool exit_waits_for_this_thread() {
    PyObject* names = threading_names();
    PyObject* active = names ? PyDict_GetItemString(names, "_active") : nullptr;
    if (!active || !PyDict_Check(active)) return false;
    PyObject* ident = PyLong_FromUnsignedLong(PyThread_get_thread_ident());
    PyObject* thread = ident ? PyDict_GetItemWithError(active, ident) : nullptr;
    Py_XINCREF(thread);
    Py_XDECREF(ident);
    PyObject* daemon = thread ? PyObject_GetAttrString(thread, "daemon") : nullptr;
    const int is_daemon = daemon ? PyObject_IsTrue(daemon) : -1;
    Py_XDECREF(daemon);
    Py_XDECREF(thread);
    if (PyErr_Occurred()) PyErr_Clear();
    return is_daemon == 0;
}

// Whether the thread's Python frames include `code`.  Read through the
// public frame API, as sys._current_frames reads other threads' frames: the
// GIL keeps them still.
bool runs_code(PyThreadState* thread, PyObject* code) {
    PyFrameObject* frame = PyThreadState_GetFrame(thread);
    bool found = false;
    while (frame && !found) {
        PyCodeObject* frame_code = PyFrame_GetCode(frame);
        found = reinterpret_cast<PyObject*>(frame_code) == code;
        Py_DECREF(frame_code);
        PyFrameObject* back = PyFrame_GetBack(frame);
        Py_DECREF(frame);
        frame = back;
    }
    Py_XDECREF(frame);
    if (PyErr_Occurred()) PyErr_Clear();  // no memory for a frame object
    return found;
}

// Looks at what the exiting thread is doing: whether some thread is inside
// threading's _shutdown (the one exit calls), and if so which.  Once
// _shutdown has returned, or was interrupted, the exiting thread runs the
// exit hooks and finalisation; unless it was seen inside _shutdown, it is
// the thread threading names as the main one.  (The interpreter's list of
// thread states changes with the GIL held, but for a foreign thread's first
// PyGILState_Ensure, which links a complete state at its head.)
void look_at_exit() {
    PyObject* names = threading_names();
    if (!names) return;
    PyObject* shutdown = PyDict_GetItemString(names, "_shutdown");
    PyObject* code = shutdown && PyFunction_Check(shutdown) ? PyFunction_GetCode(shutdown) : nullptr;
    g_shutdown.joining = false;
    // No code may run during the walk (it could let a thread end and free
    // its state): the frame objects it makes must not start a collection.
    const int collecting = PyGC_Disable();
    for (PyThreadState* thread = PyInterpreterState_ThreadHead(PyInterpreterState_Get());
         code && thread; thread = PyThreadState_Next(thread)) {
        if (runs_code(thread, code)) {
            g_shutdown.joining = true;
            g_shutdown.exiting = thread->thread_id;
            break;
        }
    }
    if (collecting) PyGC_Enable();
    if (g_shutdown.joining || g_shutdown.exiting != 0) return;
    PyObject* main = PyDict_GetItemString(names, "_main_thread");
    PyObject* ident = main ? PyObject_GetAttrString(main, "_ident") : nullptr;
    if (ident && PyLong_Check(ident)) g_shutdown.exiting = PyLong_AsUnsignedLong(ident);
    Py_XDECREF(ident);
    if (PyErr_Occurred()) PyErr_Clear();
}

// A thread looping over short native calls that release the GIL only for a
// moment (numpy inside scikit-learn's validation) can keep a thread waiting
// for the GIL from it for seconds: each brief release restarts the
// waiter's clock for asking the GIL back.  While the interpreter shuts
// down, such calls on threads other than the exiting one hand the GIL over
// now and then, as the exiting thread needs it:
// - while it joins in _shutdown, it waits on locks and needs the GIL only
//   between joins: the threads it waits for never yield, the others
//   seldom;
// - afterwards it runs the exit hooks and finalisation: every other thread
//   yields every millisecond.
void yield_to_shutdown() {
    const Clock::time_point now = Clock::now();
    if (now >= g_shutdown.next_look) {
        g_shutdown.next_look = now + kLookAtExitEvery;
        look_at_exit();
    }
    if (PyThread_get_thread_ident() == g_shutdown.exiting) return;
    if (g_shutdown.joining) {
        if (t_decided_for != g_shutdown.count) {
            t_decided_for = g_shutdown.count;
            t_waited_for = exit_waits_for_this_thread();
        }
        if (t_waited_for) return;
    }
    if (now - g_shutdown.last_yield < (g_shutdown.joining ? kYieldWhileJoiningEvery : kYieldEvery)) return;
    g_shutdown.last_yield = now;
    PyThreadState* saved = PyEval_SaveThread();
    usleep(kYieldMicroseconds);
    PyEval_RestoreThread(saved);
}

// What a native call does about shutdown as it starts.  Once the runtime
// finalises, only the exiting thread runs Python (finalisers among it), and
// nothing is looked up: the interpreter may have dropped its modules.
void mind_shutdown() {
    if (finalizing()) return;
    if (!g_shutdown.seen) {
        if (!shutdown_begun(threading_names())) return;
        const unsigned count = g_shutdown.count + 1;
        g_shutdown = Shutdown{};
        g_shutdown.seen = true;
        g_shutdown.count = count;
    }
    yield_to_shutdown();
}

}  // namespace

CallScope::CallScope(PyObject* builtins) : previous_builtins_(t_builtins) {
    if (g_shutdown.seen || ++t_calls % kLookEvery == 0) mind_shutdown();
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
    g_shutdown.seen = false;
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
