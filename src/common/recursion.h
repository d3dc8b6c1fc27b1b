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
// A count is no bound on the C stack: with the limit raised (a caller's
// sys.setrecursionlimit(30000)), each level of ours takes C stack that a
// level of Python code on 3.11 does not, and before 3.14 nothing checks it.
// So every entry also checks the stack itself, as 3.14 does: the thread's
// stack bounds, asked of the system once per thread, and a floor a margin
// above the bottom, below which a body is refused with RecursionError. The
// margin (twice 4096 words) leaves room for what runs after the refusal (a
// try_ method's log record, Python code that recurses in C before 3.11).
// 3.14 checks the stack in every C call itself, but nearer the bottom: left
// to it, the refusal would come where the record's own calls are refused
// too, and a lock that logging took would stay taken (a `with` whose
// __exit__ the check refuses), so the floor holds there as well, with
// 3.14's text.
#pragma once

#include <cstdint>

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
// This thread's floor; the highest address until it is known. (__thread,
// not thread_local: no initialiser to run, so no wrapper on each access.)
extern __thread std::uintptr_t stack_floor;
// True, with RecursionError, when `here` is below the floor (learnt first
// if it is not yet known).
bool below_stack_floor(std::uintptr_t here);
bool enter_own_count();
void leave_own_count();
}  // namespace recursion_detail

// False with RecursionError when the C stack has no room for another body.
inline bool stack_has_room() {
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here >= recursion_detail::stack_floor || !recursion_detail::below_stack_floor(here);
}

// False with RecursionError when the body must not be entered. The text is
// that of Python code recursing (no " while calling a Python object"): a
// body stands where the Python function's frame would.
inline bool enter_body() {
    if (!stack_has_room())
        return false;
    if (!recursion_detail::interpreter_counts)
        return recursion_detail::enter_own_count();
    return orlith_interpreter_enter_recursive_call("") == 0;
}

inline void leave_body() {
    if (!recursion_detail::interpreter_counts)
        recursion_detail::leave_own_count();
    else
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
