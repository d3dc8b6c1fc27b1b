#include "context.h"

#include "error.h"
#include "interpreter.h"
#include "pycall.h"
#include "shortcuts.h"
#include "type_name.h"

namespace orlith {
namespace {

// Before 3.11 a missing method is an AttributeError naming it; from 3.11 a
// TypeError that names the manager's type.
void no_context_method(PyObject* manager, PyObject* name, const char* missed) {
    if (interpreter_minor() < 11) {
        PyErr_SetObject(PyExc_AttributeError, name);
        return;
    }
    Ref type_name = printed_type_name(reinterpret_cast<PyObject*>(Py_TYPE(manager)));
    if (type_name)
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

// Both methods of the manager's type, remembered or found; false with an
// error pending.
bool context_methods(PyObject* manager, SpecialMethod& enter, SpecialMethod& exit, Found& found) {
    PyTypeObject* type = Py_TYPE(manager);
    const ContextMethods* known = remembered_context_methods(type);
    if (!known) {
        static PyObject* enter_name = nullptr;
        static PyObject* exit_name = nullptr;
        if (!interned_once(enter_name, "__enter__") || !interned_once(exit_name, "__exit__"))
            return false;
        if (!find_special(type, enter_name, found.enter))
            return false;
        if (!found.enter.descriptor) {
            no_context_method(manager, enter_name, "");
            return false;
        }
        if (!find_special(type, exit_name, found.exit))
            return false;
        if (!found.exit.descriptor) {
            no_context_method(manager, exit_name, " (missed __exit__ method)");
            return false;
        }
        known = remember_context_methods(type, found.enter, found.exit);
    }
    enter = known ? known->enter : found.enter;
    exit = known ? known->exit : found.exit;
    return true;
}

}  // namespace

bool enter_context(PyObject* manager, Ref& exit, Ref& target) {
    Found found;
    SpecialMethod enter_method, exit_method;
    if (!context_methods(manager, enter_method, exit_method, found))
        return false;
    // Held while binding runs, which could enter another statement and
    // replace the remembered methods; both bound before __enter__ runs.
    Ref held[] = {Ref::borrow(enter_method.descriptor), Ref::borrow(enter_method.wrapper),
                  Ref::borrow(exit_method.descriptor), Ref::borrow(exit_method.wrapper)};
    Ref enter = enter_method.bound_to(manager);
    if (!enter)
        return false;
    exit = exit_method.bound_to(manager);
    if (!exit)
        return false;
    target = Ref::steal(PyObject_CallObject(enter.get(), nullptr));
    return bool(target);
}

bool exit_context(PyObject* exit, Ref& result) {
    if (result) {
        if (Ref::steal(PyObject_CallFunctionObjArgs(exit, Py_None, Py_None, Py_None, nullptr)))
            return true;
        result = Ref();
        return false;
    }
    CaughtError failure = CaughtError::fetch();
    int suppressed;
    {
        HandlingScope handling(failure);
        PyObject* tb = failure.traceback() ? failure.traceback() : Py_None;
        Ref answer = Ref::steal(PyObject_CallFunctionObjArgs(exit, failure.type(), failure.value(), tb, nullptr));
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
