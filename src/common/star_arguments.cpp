#include "star_arguments.h"

#include "interpreter.h"
#include "names.h"
#include "type_name.h"

namespace orlith {
namespace {

// getattr(obj, name) with AttributeError as "not there": empty, no error.
Ref lookup_attribute(PyObject* obj, const char* name) {
    Ref value = Ref::steal(PyObject_GetAttrString(obj, name));
    if (!value && PyErr_ExceptionMatches(PyExc_AttributeError))
        PyErr_Clear();
    return value;
}

// How 3.9 and later name a callable in call errors: "module.qualname()",
// "qualname()" for builtins, else str() of the object.
Ref function_text(PyObject* callable) {
    Ref qualname = lookup_attribute(callable, "__qualname__");
    if (!qualname)
        return PyErr_Occurred() ? Ref() : Ref::steal(PyObject_Str(callable));
    Ref module = lookup_attribute(callable, "__module__");
    if (!module && PyErr_Occurred())
        return Ref();
    if (module && module.get() != Py_None) {
        Ref builtins = Ref::steal(PyUnicode_FromString("builtins"));
        if (!builtins)
            return Ref();
        int is_builtin = PyObject_RichCompareBool(module.get(), builtins.get(), Py_EQ);
        if (is_builtin < 0)
            return Ref();
        if (!is_builtin)
            return Ref::steal(PyUnicode_FromFormat("%S.%S()", module.get(), qualname.get()));
    }
    return Ref::steal(PyUnicode_FromFormat("%S()", qualname.get()));
}

void not_iterable_for_star(PyObject* callable, PyObject* iterable) {
    Ref type_name = printed_type_name(reinterpret_cast<PyObject*>(Py_TYPE(iterable)));
    if (!type_name)
        return;
    if (interpreter_minor() < 9) {
        PyErr_Format(PyExc_TypeError, "%.200s%.200s argument after * must be an iterable, not %.200U",
                     PyEval_GetFuncName(callable), PyEval_GetFuncDesc(callable), type_name.get());
        return;
    }
    Ref callable_text = function_text(callable);
    if (callable_text)
        PyErr_Format(PyExc_TypeError, "%U argument after * must be an iterable, not %.200U", callable_text.get(),
                     type_name.get());
}

PyObject* iter_name = nullptr;  // "__iter__" (interned_once)

// Whether the type fills its iteration slot: 1, 0, or -1 with an error.
int has_iteration_slot(PyTypeObject* type) {
    if ((PyType_GetFlags(type) & Py_TPFLAGS_HEAPTYPE) || interpreter_minor() >= 10)
        return PyType_GetSlot(type, Py_tp_iter) != nullptr;
    // A static type before 3.10, whose slot the limited API cannot read:
    // the interpreter gave the type (or the base it inherits the slot
    // from) an __iter__ wrapper of it, and a static type has no other.
    PyObject* name = interned_once(iter_name, "__iter__");
    if (!name)
        return -1;
    Ref wrapper = type_lookup(reinterpret_cast<PyObject*>(type), name);
    if (!wrapper)
        return PyErr_Occurred() ? -1 : 0;
    return 1;
}

}  // namespace

Ref star_arguments(PyObject* callable, PyObject* iterable) {
    if (PyTuple_CheckExact(iterable))
        return Ref::borrow(iterable);
    // The interpreter tests the type before it iterates: a type with neither
    // an iteration slot nor the sequence protocol gets the message that
    // names the callable; anything else is made a tuple as it is, its
    // length asked (a weakref.proxy forwards that) and whatever iterating
    // it raises kept.
    // (The sequence test first: it is the cheap one, and every list passes it.)
    int slot = PySequence_Check(iterable) ? 1 : has_iteration_slot(Py_TYPE(iterable));
    if (slot < 0)
        return Ref();
    if (slot > 0)
        return Ref::steal(PySequence_Tuple(iterable));
    not_iterable_for_star(callable, iterable);
    return Ref();
}

}  // namespace orlith
