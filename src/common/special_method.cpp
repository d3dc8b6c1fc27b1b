/*
 * Finds a special method on a type and later binds it to an object. find_special fills a
 * SpecialMethod once, and bound_to can then bind it repeatedly without another lookup.
 */
#include "special_method.h"

#include "interpreter.h"
#include "names.h"
#include "type_name.h"
#include "vectorcall.h"

namespace orlith {

Ref SpecialMethod::bound_to(PyObject* obj) const {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
    if (slot)
        return Ref::steal(slot(descriptor, obj, type));
    if (wrapper)
        return Ref::steal(call_function(wrapper, descriptor, obj, type));
    // Neither slot nor wrapper means the descriptor's type has no __get__, so the value is used
    // unbound.
    return Ref::borrow(descriptor);
}

void SpecialMethod::clear() {
    Py_CLEAR(descriptor);
    Py_CLEAR(wrapper);
    slot = nullptr;
}

// Overwrites the pointers in `found` without releasing them, so it must come in empty or cleared.
bool find_special(PyTypeObject* type, PyObject* name, SpecialMethod& found) {
    found.descriptor = type_lookup(reinterpret_cast<PyObject*>(type), name).release();
    if (!found.descriptor)
        return !PyErr_Occurred();
    PyTypeObject* kind = Py_TYPE(found.descriptor);
    // Before 3.10 PyType_GetSlot rejects static types with an error.
    if ((PyType_GetFlags(kind) & Py_TPFLAGS_HEAPTYPE) || interpreter_minor() >= 10) {
        found.slot = reinterpret_cast<descrgetfunc>(PyType_GetSlot(kind, Py_tp_descr_get));
        return true;
    }
    static PyObject* get_name = nullptr;
    if (!interned_once(get_name, "__get__"))
        return false;
    found.wrapper = type_lookup(reinterpret_cast<PyObject*>(kind), get_name).release();
    return found.wrapper || !PyErr_Occurred();
}

bool unchanging(PyTypeObject* type) {
    constexpr unsigned long kImmutable = 1UL << 8;  // Py_TPFLAGS_IMMUTABLETYPE, 3.10+
    unsigned long flags = PyType_GetFlags(type);
    // The version is tested too, as the bit has this meaning only from 3.10.
    return !(flags & Py_TPFLAGS_HEAPTYPE) || (interpreter_minor() >= 10 && (flags & kImmutable));
}

}  // namespace orlith
