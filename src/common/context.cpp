#include "context.h"

#include "error.h"
#include "interpreter.h"
#include "type_name.h"

namespace orlith {
namespace {

// A special method as found on a type, and how it is bound: through the
// descriptor's type's __get__ slot, read directly where the limited API
// allows (heap types, and every type from 3.10), else through its __get__
// wrapper, which calls the same slot. Plain pointers (owned), since one of
// these lives in a static that must never be released at process exit.
struct SpecialMethod {
    PyObject* descriptor = nullptr;
    descrgetfunc slot = nullptr;
    PyObject* wrapper = nullptr;

    Ref bound_to(PyObject* obj) const {
        PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
        if (slot)
            return Ref::steal(slot(descriptor, obj, type));
        if (wrapper)
            return Ref::steal(PyObject_CallFunctionObjArgs(wrapper, descriptor, obj, type, nullptr));
        return Ref::borrow(descriptor);
    }
    void clear() {
        Py_CLEAR(descriptor);
        Py_CLEAR(wrapper);
        slot = nullptr;
    }
};

PyObject* interned(PyObject*& slot, const char* text) {
    if (!slot)
        slot = PyUnicode_InternFromString(text);  // kept for the process
    return slot;
}

// False with an error pending; true with an empty descriptor when the type
// has no such method.
bool find_special(PyTypeObject* type, PyObject* name, SpecialMethod& found) {
    found.descriptor = type_lookup(reinterpret_cast<PyObject*>(type), name).release();
    if (!found.descriptor)
        return !PyErr_Occurred();
    PyTypeObject* kind = Py_TYPE(found.descriptor);
    if ((PyType_GetFlags(kind) & Py_TPFLAGS_HEAPTYPE) || interpreter_minor() >= 10) {
        found.slot = reinterpret_cast<descrgetfunc>(PyType_GetSlot(kind, Py_tp_descr_get));
        return true;
    }
    static PyObject* get_name = nullptr;
    if (!interned(get_name, "__get__"))
        return false;
    found.wrapper = type_lookup(reinterpret_cast<PyObject*>(kind), get_name).release();
    return found.wrapper || !PyErr_Occurred();
}

// A type whose attributes can never change: a static type, or (from 3.10)
// one marked immutable.
bool unchanging(PyTypeObject* type) {
    constexpr unsigned long kImmutable = 1UL << 8;  // Py_TPFLAGS_IMMUTABLETYPE, 3.10+
    unsigned long flags = PyType_GetFlags(type);
    return !(flags & Py_TPFLAGS_HEAPTYPE) || (interpreter_minor() >= 10 && (flags & kImmutable));
}

// The methods of the last unchanging manager type, kept for the process.
// The walk along the MRO costs about 3,300 instructions per statement for a
// file object (3.11); the cached methods make it cost what binding alone
// costs, which is what the attribute lookups on the instance cost before.
struct ContextMethods {
    PyTypeObject* type = nullptr;  // owned
    SpecialMethod enter, exit;
};
ContextMethods last_unchanging;

// The methods of a type that is not cached, for one statement.
struct ScratchMethods : ContextMethods {
    ScratchMethods() = default;
    ScratchMethods(const ScratchMethods&) = delete;
    ScratchMethods& operator=(const ScratchMethods&) = delete;
    ~ScratchMethods() {
        enter.clear();
        exit.clear();
    }
};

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

// Before 3.11 a missing method is an AttributeError naming it; from 3.11 a
// TypeError that names the manager's type.
bool context_methods(PyObject* manager, const SpecialMethod*& enter, const SpecialMethod*& exit,
                     ScratchMethods& scratch) {
    PyTypeObject* type = Py_TYPE(manager);
    if (type == last_unchanging.type) {
        enter = &last_unchanging.enter;
        exit = &last_unchanging.exit;
        return true;
    }
    static PyObject* enter_name = nullptr;
    static PyObject* exit_name = nullptr;
    if (!interned(enter_name, "__enter__") || !interned(exit_name, "__exit__"))
        return false;
    if (!find_special(type, enter_name, scratch.enter))
        return false;
    if (!scratch.enter.descriptor) {
        no_context_method(manager, enter_name, "");
        return false;
    }
    if (!find_special(type, exit_name, scratch.exit))
        return false;
    if (!scratch.exit.descriptor) {
        no_context_method(manager, exit_name, " (missed __exit__ method)");
        return false;
    }
    if (unchanging(type)) {
        // What is dropped belongs to a type that cannot change: no code runs.
        Py_XDECREF(last_unchanging.type);
        last_unchanging.enter.clear();
        last_unchanging.exit.clear();
        Py_INCREF(type);
        last_unchanging.type = type;
        last_unchanging.enter = scratch.enter;
        last_unchanging.exit = scratch.exit;
        scratch.enter = SpecialMethod();
        scratch.exit = SpecialMethod();
        enter = &last_unchanging.enter;
        exit = &last_unchanging.exit;
        return true;
    }
    enter = &scratch.enter;
    exit = &scratch.exit;
    return true;
}

}  // namespace

bool enter_context(PyObject* manager, Ref& exit, Ref& target) {
    ScratchMethods scratch;
    const SpecialMethod *enter_method, *exit_method;
    if (!context_methods(manager, enter_method, exit_method, scratch))
        return false;
    // Held while binding runs, which could enter another statement and
    // replace the cached methods; both bound before __enter__ runs.
    SpecialMethod enter_held = *enter_method, exit_held = *exit_method;
    Ref held[] = {Ref::borrow(enter_held.descriptor), Ref::borrow(enter_held.wrapper),
                  Ref::borrow(exit_held.descriptor), Ref::borrow(exit_held.wrapper)};
    Ref enter = enter_held.bound_to(manager);
    if (!enter)
        return false;
    exit = exit_held.bound_to(manager);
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
