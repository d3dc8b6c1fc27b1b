#include "names.h"

namespace orlith {

PyObject* interned_once(PyObject*& slot, const char* text) {
    if (!slot)
        slot = PyUnicode_InternFromString(text);
    return slot;
}

Ref global_name(PyObject* globals, PyObject* builtins, PyObject* name) {
    // Held at once: calling the value may unbind the name, and Python's own
    // load of a global keeps the value alive for the whole call.
    Ref value = Ref::borrow(PyDict_GetItemWithError(globals, name));
    if (value || PyErr_Occurred())
        return value;
    value = Ref::borrow(PyDict_GetItemWithError(builtins, name));
    if (value || PyErr_Occurred())
        return value;
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    return Ref();
}

}  // namespace orlith
