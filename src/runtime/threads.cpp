#include "runtime/threads.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace rt {

namespace {

using Clock = std::chrono::steady_clock;

// How long exit waits for calls in progress, and parked calls for
// finalisation to begin.
constexpr auto kGrace = std::chrono::seconds(10);
constexpr auto kPoll = std::chrono::milliseconds(1);

// Outermost native calls in progress, over all threads.
std::atomic<long> g_in_flight{0};
// Set by the exit hook, with the thread that runs it (which never parks).
std::atomic<bool> g_exiting{false};
std::atomic<unsigned long> g_exiting_thread{0};
// Parked calls wait until this time at the latest (one period after the
// exit hook's own wait, however many calls park one after another).
std::atomic<Clock::rep> g_park_deadline{0};

thread_local int t_depth = 0;
thread_local PyObject* t_builtins = nullptr;

bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

// The interpreter is exiting: wait, without the GIL, for finalisation (then
// never come back) or, failing that, for the grace period to pass.  The
// caller's frame holds no Python object yet, so a forced unwind from taking
// the GIL back leaves nothing behind.
void park() {
    const Clock::time_point deadline{Clock::duration(g_park_deadline.load())};
    if (Clock::now() > deadline) return;
    PyThreadState* saved = PyEval_SaveThread();
    while (g_exiting.load()) {
        if (finalizing())
            for (;;) pause();
        if (Clock::now() > deadline) break;
        std::this_thread::sleep_for(kPoll);
    }
    PyEval_RestoreThread(saved);
}

// In a child made by fork only the forking thread lives on.
void after_fork_in_child() {
    g_in_flight.store(t_depth > 0 ? 1 : 0);
    g_exiting.store(false);
}

PyObject* wait_for_calls(PyObject*, PyObject*) {
    g_exiting_thread.store(PyThread_get_thread_ident());
    // Calls that start during the wait below park until it ends and a
    // period more; the deadline moves to its final place after the wait.
    g_park_deadline.store((Clock::now() + 2 * kGrace).time_since_epoch().count());
    g_exiting.store(true);
    // An exit hook run from inside a native call (sys.exit is not; an
    // explicit atexit._run_exitfuncs() may be) does not wait for itself.
    const long own = t_depth > 0 ? 1 : 0;
    if (g_in_flight.load() > own) {
        Py_BEGIN_ALLOW_THREADS
        const auto start = Clock::now();
        while (g_in_flight.load() > own && Clock::now() - start < kGrace)
            std::this_thread::sleep_for(kPoll);
        Py_END_ALLOW_THREADS
    }
    g_park_deadline.store((Clock::now() + kGrace).time_since_epoch().count());
    Py_RETURN_NONE;
}

PyMethodDef wait_for_calls_def = {"_wait_for_native_calls", wait_for_calls, METH_NOARGS, nullptr};

}  // namespace

CallScope::CallScope(PyObject* builtins) : previous_builtins_(t_builtins) {
    if (t_depth == 0) {
        if (g_exiting.load() && g_exiting_thread.load() != PyThread_get_thread_ident()) park();
        g_in_flight.fetch_add(1);
    }
    ++t_depth;
    t_builtins = builtins;
}

CallScope::~CallScope() {
    t_builtins = previous_builtins_;
    if (--t_depth == 0) g_in_flight.fetch_sub(1);
}

PyObject* current_builtins() { return t_builtins; }

void register_exit_wait() {
    static std::once_flag fork_handler;
    std::call_once(fork_handler, [] { pthread_atfork(nullptr, nullptr, after_fork_in_child); });
    // A new interpreter (after Py_Finalize) starts with no exit under way.
    g_exiting.store(false);
    py::object hook = py::reinterpret_steal<py::object>(PyCFunction_New(&wait_for_calls_def, nullptr));
    if (!hook) throw py::error_already_set();
    py::module_ atexit = py::module_::import("atexit");
    // Hooks compare equal by their C function: a re-executed root replaces
    // its earlier registration instead of adding another.
    atexit.attr("unregister")(hook);
    atexit.attr("register")(hook);
}

}  // namespace rt
