#include "context.h"

#include <initializer_list>

#include "error.h"
#include "interpreter.h"
#include "names.h"
#include "special_method.h"
#include "type_name.h"
#include "vectorcall.h"

namespace orlith {
namespace {

// The speed trick of the with statement: the __enter__ and __exit__ of the
// last manager type that cannot change, looked up once for the process
// instead of along the MRO at every statement.
//
// Plain code: the walk along the manager type's MRO, with a class dict per
// class. get_hostname: 41650 -> 33010 instructions per call (3.11),
// 69284 -> 53177 (3.8), under callgrind (./run bench).
struct ContextMethods {
    PyTypeObject* type = nullptr;  // owned
    SpecialMethod enter, exit;
};

// Plain pointers, never released: a static's destructor would run after
// the interpreter is gone.
ContextMethods last_unchanging;

const ContextMethods* remembered_context_methods(PyTypeObject* type) {
    return type == last_unchanging.type ? &last_unchanging : nullptr;
}

// Takes over `enter` and `exit`, leaving them empty.
void remember_context_methods(PyTypeObject* type, SpecialMethod& enter, SpecialMethod& exit) {
    if (!unchanging(type))
        return;
    // What is dropped belongs to a type that cannot change: no code runs.
    Py_XDECREF(last_unchanging.type);
    last_unchanging.enter.clear();
    last_unchanging.exit.clear();
    Py_INCREF(type);
    last_unchanging.type = type;
    last_unchanging.enter = enter;
    last_unchanging.exit = exit;
    enter = SpecialMethod();
    exit = SpecialMethod();
}

// Before 3.11 a missing method is an AttributeError naming it; from 3.11 a
// TypeError that names the manager's type, from 3.14 by its fully
// qualified name and with the missing method in any case.
void no_context_method(PyObject* manager, PyObject* name, bool is_exit) {
    int minor = interpreter_minor();
    if (minor < 11) {
        PyErr_SetObject(PyExc_AttributeError, name);
        return;
    }
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(manager));
    Ref type_name = minor >= 14 ? fully_qualified_type_name(type) : printed_type_name(type);
    if (!type_name)
        return;
    const char* missed = is_exit ? " (missed __exit__ method)" : minor >= 14 ? " (missed __enter__ method)" : "";
    PyErr_Format(PyExc_TypeError, "'%.200U' object does not support the context manager protocol%s",
                 type_name.get(), missed);
}

// The methods of a manager type that is not remembered, for one statement.
struct Found {
    SpecialMethod enter, exit;
    Found() = default;
    Found(const Found&) = delete;
    Found& operator=(const Found&) = delete;
    ~Found() {
        enter.clear();
        exit.clear();
    }
};

PyObject* special_name(bool is_exit) {
    static PyObject* enter_name = nullptr;
    static PyObject* exit_name = nullptr;
    return is_exit ? interned_once(exit_name, "__exit__") : interned_once(enter_name, "__enter__");
}

}  // namespace

bool enter_context(PyObject* manager, Ref& exit, Ref& target) {
    SpecialMethod methods[2];  // __enter__, __exit__: views of what `held` or `found` owns
    Ref held[4];
    Found found;
    const ContextMethods* known = remembered_context_methods(Py_TYPE(manager));
    if (known) {
        // Held while binding runs, which could enter another statement and
        // replace the remembered methods.
        methods[0] = known->enter;
        methods[1] = known->exit;
        held[0] = Ref::borrow(methods[0].descriptor);
        held[1] = Ref::borrow(methods[0].wrapper);
        held[2] = Ref::borrow(methods[1].descriptor);
        held[3] = Ref::borrow(methods[1].wrapper);
    }
    // Each method is looked up and bound in turn, __enter__ first (from
    // 3.14 __exit__ first); both are bound before __enter__ is called. Each
    // lookup takes the manager's type as it is then, held: binding the first
    // may run code that assigns the manager's __class__ and frees the type.
    Ref enter;
    Ref looked_up_on[2];
    bool exit_first = interpreter_minor() >= 14;
    for (bool is_exit : {exit_first, !exit_first}) {
        if (!known) {
            SpecialMethod& own = is_exit ? found.exit : found.enter;
            PyObject* name = special_name(is_exit);
            looked_up_on[is_exit] = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(manager)));
            if (!name || !find_special(reinterpret_cast<PyTypeObject*>(looked_up_on[is_exit].get()), name, own))
                return false;
            if (!own.descriptor) {
                no_context_method(manager, name, is_exit);
                return false;
            }
            methods[is_exit] = own;
        }
        Ref& bound = is_exit ? exit : enter;
        bound = methods[is_exit].bound_to(manager);
        if (!bound)
            return false;
    }
    if (!known && looked_up_on[0].get() == looked_up_on[1].get())
        remember_context_methods(reinterpret_cast<PyTypeObject*>(looked_up_on[0].get()), found.enter, found.exit);
    target = Ref::steal(call_function(enter.get()));
    return bool(target);
}

bool exit_context(PyObject* exit, Ref& result) {
    if (result) {
        if (Ref::steal(call_function(exit, Py_None, Py_None, Py_None)))
            return true;
        result = Ref();
        return false;
    }
    CaughtError failure = CaughtError::fetch();
    int suppressed;
    {
        HandlingScope handling(failure);
        PyObject* tb = failure.traceback() ? failure.traceback() : Py_None;
        // Arguments go as an array, where a null would be read as an object.
        PyObject* value = failure.value() ? failure.value() : Py_None;
        Ref answer = Ref::steal(call_function(exit, failure.type(), value, tb));
        if (!answer)
            return false;
        suppressed = PyObject_IsTrue(answer.get());
        if (suppressed < 0)
            return false;
    }
    if (suppressed)
        return true;
    failure.restore();
    return false;
}

}  // namespace orlith
