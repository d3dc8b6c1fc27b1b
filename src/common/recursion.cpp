#include "recursion.h"

#include "interpreter.h"

namespace orlith {
namespace recursion_detail {

bool interpreter_counts = false;
bool two_units = false;

namespace {
// Per thread, as the interpreter counts: a call blocked in one thread must
// not lower what another may nest.
thread_local int own_depth = 0;
}  // namespace

bool enter_own_count() {
    if (++own_depth > Py_GetRecursionLimit()) {
        --own_depth;
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while calling a Python object");
        return false;
    }
    return true;
}

void leave_own_count() { --own_depth; }

bool enter_second_unit() {
    if (orlith_interpreter_enter_recursive_call(" while calling a Python object") == 0)
        return true;
    orlith_interpreter_leave_recursive_call();  // the first unit
    return false;
}

}  // namespace recursion_detail

void choose_recursion_count() {
    recursion_detail::interpreter_counts = interpreter_minor() >= 9 && orlith_interpreter_enter_recursive_call &&
                                           orlith_interpreter_leave_recursive_call;
    recursion_detail::two_units = recursion_detail::interpreter_counts && interpreter_minor() == 13;
}

}  // namespace orlith
