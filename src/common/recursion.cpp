#include "recursion.h"

#include <pthread.h>

#include "interpreter.h"

// Glibc 2.32 and 2.34 gave these two new symbol versions when they moved
// into libc; the versions they had in libpthread still resolve there, and
// are what glibc 2.28 (the oldest the modules load on) has.
#if defined(__x86_64__)
__asm__(".symver pthread_getattr_np,pthread_getattr_np@GLIBC_2.2.5");
__asm__(".symver pthread_attr_getstack,pthread_attr_getstack@GLIBC_2.2.5");
#elif defined(__arm__)
__asm__(".symver pthread_getattr_np,pthread_getattr_np@GLIBC_2.4");
__asm__(".symver pthread_attr_getstack,pthread_attr_getstack@GLIBC_2.4");
#endif

namespace orlith {
namespace recursion_detail {

bool interpreter_counts = false;
__thread std::uintptr_t stack_floor = UINTPTR_MAX;

namespace {

// This thread's stack top, for 3.14's text; known with the floor.
__thread std::uintptr_t stack_top = 0;

// Per thread, as the interpreter counts: a call blocked in one thread must
// not lower what another may nest.
thread_local int own_depth = 0;

// What Python code that recurses too deep is told (3.8 to 3.13).
void refuse() { PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded"); }

// What 3.14 tells a body that its own stack check refuses.
void refuse_stack(std::uintptr_t here) {
    if (interpreter_minor() < 14)
        return refuse();
    PyErr_Format(PyExc_RecursionError, "Stack overflow (used %d kB)", static_cast<int>((stack_top - here) / 1024));
}

constexpr std::uintptr_t kStackMargin = 2 * 4096 * sizeof(void*);

// The lowest address this thread's bodies may start at; 0 (no floor) where
// the system does not tell. The stack grows down on every target.
std::uintptr_t measured_floor() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 0;
    void* low = nullptr;
    size_t size = 0;
    int failed = pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    if (failed || !low || size <= kStackMargin)
        return 0;
    stack_top = reinterpret_cast<std::uintptr_t>(low) + size;
    return reinterpret_cast<std::uintptr_t>(low) + kStackMargin;
}

}  // namespace

bool below_stack_floor(std::uintptr_t here) {
    if (stack_floor == UINTPTR_MAX) {
        stack_floor = measured_floor();
        if (here >= stack_floor)
            return false;
    }
    refuse_stack(here);
    return true;
}

bool enter_own_count() {
    if (++own_depth > Py_GetRecursionLimit()) {
        --own_depth;
        refuse();
        return false;
    }
    return true;
}

void leave_own_count() { --own_depth; }

}  // namespace recursion_detail

void choose_recursion_count() {
    int minor = interpreter_minor();
    recursion_detail::interpreter_counts =
        minor >= 9 && orlith_interpreter_enter_recursive_call && orlith_interpreter_leave_recursive_call;
}

}  // namespace orlith
