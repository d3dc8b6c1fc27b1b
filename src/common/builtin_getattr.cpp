/*
 * Tests the name's type itself before 3.11, then leaves the lookup and its errors to
 * PyObject_GetAttr.
 */
#include "builtin_getattr.h"

#include "interpreter.h"

namespace orlith {

Ref builtin_getattr(PyObject* obj, PyObject* name) {
    if (interpreter_minor() < 11 && !PyUnicode_Check(name)) {
        PyErr_SetString(PyExc_TypeError, "getattr(): attribute name must be string");
        return Ref();
    }
    return Ref::steal(PyObject_GetAttr(obj, name));
}

}  // namespace orlith
