#include "runtime/threads.hpp"

#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace rt {

namespace {

using Clock = std::chrono::steady_clock;

// How long exit waits for native steps in progress, and for calls out that
// may end soon (the caller's quick fits and predictions, which return to a
// native step that then parks; a thread still in one after that is left
// behind).
constexpr auto kGrace = std::chrono::seconds(10);
constexpr auto kCallOutGrace = std::chrono::seconds(1);
// How long a native step that starts after that wait stays parked when
// finalisation does not follow (an explicit atexit._run_exitfuncs(), or an
// exit hook that runs after this one).
constexpr auto kParkAfterWait = std::chrono::seconds(1);
constexpr auto kPoll = std::chrono::milliseconds(1);

// Threads in a native step, and in a call out of one, over all threads.
using detail::Where;
std::atomic<long> g_inside{0};
std::atomic<long> g_outside{0};
thread_local Where t_where = Where::Elsewhere;
thread_local PyObject* t_builtins = nullptr;

// Set by the exit hook, with the thread that runs it (which never parks).
std::atomic<bool> g_exiting{false};
std::atomic<unsigned long> g_exiting_thread{0};
// Parked steps resume at this time at the latest.
std::atomic<Clock::rep> g_park_deadline{0};
// Read and written with the GIL held: the exit hook is running the hooks
// registered before it, and the atexit count that made it the top hook.
bool g_running_earlier_hooks = false;
Py_ssize_t g_top_count = -1;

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

void set_park_deadline(Clock::time_point t) { g_park_deadline.store(t.time_since_epoch().count()); }

bool past_park_deadline() {
    return Clock::now() > Clock::time_point(Clock::duration(g_park_deadline.load()));
}

// The interpreter is exiting: wait, without the GIL, for finalisation (then
// never come back) or, failing that, for the park deadline.
void park() {
    if (past_park_deadline()) return;
    PyThreadState* saved = PyEval_SaveThread();
    while (g_exiting.load()) {
        if (finalizing()) park_for_good();
        if (past_park_deadline()) break;
        std::this_thread::sleep_for(kPoll);
    }
    restore_thread(saved);
}

std::atomic<long>* count_of(Where w) {
    return w == Where::Inside ? &g_inside : w == Where::Outside ? &g_outside : nullptr;
}

// Moves this thread to `to`; a thread that enters a native step while the
// interpreter is exiting parks first.
void move_to(Where to) {
    if (std::atomic<long>* from = count_of(t_where)) from->fetch_sub(1);
    t_where = Where::Elsewhere;
    if (to == Where::Inside && g_exiting.load() && g_exiting_thread.load() != PyThread_get_thread_ident())
        park();
    if (std::atomic<long>* count = count_of(to)) count->fetch_add(1);
    t_where = to;
}

// In a child made by fork only the forking thread lives on.
void after_fork_in_child() {
    g_inside.store(t_where == Where::Inside ? 1 : 0);
    g_outside.store(t_where == Where::Outside ? 1 : 0);
    g_exiting.store(false);
    g_running_earlier_hooks = false;
}

// atexit.<name>(): a new reference, or null with the error set.
PyObject* call_atexit(const char* name) {
    PyObject* atexit = PyImport_ImportModule("atexit");
    PyObject* result = atexit ? PyObject_CallMethod(atexit, name, nullptr) : nullptr;
    Py_XDECREF(atexit);
    return result;
}

// atexit._ncallbacks(): the count of registrations, removed ones included
// (before 3.14, removal leaves a hole), so it changes exactly when a hook is
// registered after ours; -1 where it cannot be read.
Py_ssize_t atexit_count() {
    PyObject* n = call_atexit("_ncallbacks");
    Py_ssize_t count = n ? PyLong_AsSsize_t(n) : -1;
    Py_XDECREF(n);
    if (PyErr_Occurred()) {
        PyErr_Clear();
        count = -1;
    }
    return count;
}

// Runs the exit hooks registered before ours, in their order, when ours is
// the top one: atexit runs hooks newest first, so those are exactly the ones
// still to come.  (Were a hook registered after ours, it would have run
// already and would run again, so then nothing happens.)
void run_earlier_hooks() {
    if (g_exiting.load() || g_top_count < 0 || atexit_count() != g_top_count) return;
    g_running_earlier_hooks = true;
    // Each hook's own error is reported by atexit as usual.
    Py_XDECREF(call_atexit("_run_exitfuncs"));
    PyErr_Clear();
    g_running_earlier_hooks = false;
}

PyObject* exit_hook(PyObject*, PyObject*) {
    // Our own registration, met again by the run of the earlier hooks.
    if (g_running_earlier_hooks) Py_RETURN_NONE;
    run_earlier_hooks();
    g_exiting_thread.store(PyThread_get_thread_ident());
    // Steps that start during the wait park until it ends and a while more.
    set_park_deadline(Clock::now() + kGrace + kParkAfterWait);
    g_exiting.store(true);
    // An exit hook run from inside a native step (sys.exit is not; an
    // explicit atexit._run_exitfuncs() may be) does not wait for itself.
    const long own_inside = t_where == Where::Inside ? 1 : 0;
    const long own_outside = t_where == Where::Outside ? 1 : 0;
    const auto start = Clock::now();
    auto waiting = [&] {
        const auto waited = Clock::now() - start;
        return (g_inside.load() > own_inside && waited < kGrace) ||
               (g_outside.load() > own_outside && waited < kCallOutGrace);
    };
    if (waiting()) {
        Py_BEGIN_ALLOW_THREADS
        while (waiting()) std::this_thread::sleep_for(kPoll);
        Py_END_ALLOW_THREADS
    }
    set_park_deadline(Clock::now() + kParkAfterWait);
    Py_RETURN_NONE;
}

PyMethodDef exit_hook_def = {"_wait_for_native_calls", exit_hook, METH_NOARGS, nullptr};

// Whether threading has begun shutting down: the exit hooks are running.
bool shutting_down() {
    py::object threading = py::module_::import("sys").attr("modules").attr("get")("threading");
    return !threading.is_none() && py::getattr(threading, "_SHUTTING_DOWN", py::bool_(false)).is(py::bool_(true));
}

}  // namespace

namespace detail {

// A forced unwind carries no C++ object, so the handler's reference is
// null: the sanitizer's null check must not look at it.
__attribute__((no_sanitize("null"))) PyObject* call_parking(PyObject* (*call)(void*), void* data) {
#ifdef __GLIBCXX__
    try {
        return call(data);
    } catch (abi::__forced_unwind&) {
        park_for_good();
    }
#else
    return call(data);
#endif
}

bool step_out() {
    if (t_where != Where::Inside) return false;
    move_to(Where::Outside);
    return true;
}

void step_back_in(bool was_in) {
    if (was_in) move_to(Where::Inside);
}

}  // namespace detail

void restore_thread(PyThreadState* saved) {
    detail::call_parking(
        [](void* state) -> PyObject* {
            PyEval_RestoreThread(static_cast<PyThreadState*>(state));
            return nullptr;
        },
        saved);
}

CallScope::CallScope(PyObject* builtins) : previous_builtins_(t_builtins), previous_(t_where) {
    if (previous_ != Where::Inside) move_to(Where::Inside);
    t_builtins = builtins;
}

CallScope::~CallScope() {
    t_builtins = previous_builtins_;
    if (previous_ != Where::Inside) move_to(previous_);
}

PyObject* current_builtins() { return t_builtins; }

void register_exit_wait() {
    static std::once_flag fork_handler;
    std::call_once(fork_handler, [] { pthread_atfork(nullptr, nullptr, after_fork_in_child); });
#if PY_VERSION_HEX >= 0x030E0000
    // From 3.14 on the interpreter parks such threads itself.
    return;
#endif
    // Once the exit hooks run, moving ours would drop the registration that
    // is still to run.
    if (shutting_down()) return;
    // A new interpreter (after Py_Finalize) starts with no exit under way.
    g_exiting.store(false);
    py::object hook = py::reinterpret_steal<py::object>(PyCFunction_New(&exit_hook_def, nullptr));
    if (!hook) throw py::error_already_set();
    py::module_ atexit = py::module_::import("atexit");
    // Hooks compare equal by their C function: this replaces an earlier
    // registration instead of adding another.
    atexit.attr("unregister")(hook);
    atexit.attr("register")(hook);
    g_top_count = atexit_count();
}

}  // namespace rt
