#include "runtime/threads.hpp"

#include <unistd.h>
#include <unwind.h>

#include <cstdlib>
#include <exception>
#include <mutex>

namespace rt {

namespace {

thread_local PyObject* t_builtins = nullptr;
// Native calls in progress on this thread.
thread_local int t_depth = 0;

std::terminate_handler g_previous_terminate = nullptr;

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

}  // namespace

CallScope::CallScope(PyObject* builtins) : previous_builtins_(t_builtins) {
    t_builtins = builtins;
    ++t_depth;
}

CallScope::~CallScope() {
    --t_depth;
    t_builtins = previous_builtins_;
}

PyObject* current_builtins() { return t_builtins; }

void park_threads_ended_at_exit() {
    static std::once_flag installed;
    std::call_once(installed, [] { g_previous_terminate = std::set_terminate(terminate_parking); });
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
