// Depth of the calls that enter a body without the interpreter counting
// them: the function type's own vectorcall entry (the interpreter calls it
// straight, with no check) and calls on self, which go from one body into
// another in C. Without a count, two methods aliased to each other recurse
// until the C stack overflows; with it they get RecursionError, as Python
// code does, and the try_ methods give -1.
//
// From 3.9 the interpreter's own Py_EnterRecursiveCall is an exported
// function of the stable ABI: it shares Python's count (3.9-3.11), the C
// recursion limit (3.12, 3.13) or the stack check (3.14). The 3.8 headers
// make it a macro over the thread state, which the limited API keeps
// opaque, so the module links it weakly (resolved where the interpreter
// exports it, null on 3.8) and 3.8 gets a count of our own per thread
// against Py_GetRecursionLimit(), which is the limit 3.8 itself applies to
// C recursion.
//
// 3.13 allows 10000 levels of C recursion on Linux, about 800 bytes of an
// 8 MiB stack each; one level of ours, with the interpreter's call frames
// between two bodies, takes about 900 (measured: the aliased pair needs a
// 9 MiB stack), so there a body costs two of its units.
#pragma once

#include "python.h"

extern "C" {
int orlith_interpreter_enter_recursive_call(const char* where) __asm__("Py_EnterRecursiveCall")
    __attribute__((weak));
void orlith_interpreter_leave_recursive_call(void) __asm__("Py_LeaveRecursiveCall") __attribute__((weak));
}

namespace orlith {

// Chooses the interpreter's count or ours; read once at module import.
void choose_recursion_count();

namespace recursion_detail {
extern bool interpreter_counts;
extern bool two_units;
bool enter_own_count();
void leave_own_count();
bool enter_second_unit();
}  // namespace recursion_detail

// False with RecursionError when the body must not be entered.
inline bool enter_body() {
    if (!recursion_detail::interpreter_counts)
        return recursion_detail::enter_own_count();
    if (orlith_interpreter_enter_recursive_call(" while calling a Python object") != 0)
        return false;
    return !recursion_detail::two_units || recursion_detail::enter_second_unit();
}

inline void leave_body() {
    if (!recursion_detail::interpreter_counts) {
        recursion_detail::leave_own_count();
        return;
    }
    orlith_interpreter_leave_recursive_call();
    if (recursion_detail::two_units)
        orlith_interpreter_leave_recursive_call();
}

// `return in_body([&] { return run(...); });`: the body counted while it runs.
template <class Run>
PyObject* in_body(Run run) {
    if (!enter_body())
        return nullptr;
    PyObject* result = run();
    leave_body();
    return result;
}

}  // namespace orlith
