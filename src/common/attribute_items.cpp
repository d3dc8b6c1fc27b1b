/*
 * Each helper owns the container it reads from the attribute until the operation on it ends, since
 * that operation may run code that rebinds the attribute.
 */
#include "attribute_items.h"

namespace orlith {

int in_attribute(PyObject* obj, PyObject* attribute, PyObject* key) {
    Ref container = Ref::steal(PyObject_GetAttr(obj, attribute));
    if (!container)
        return -1;
    return PySequence_Contains(container.get(), key);
}

Ref attribute_item(PyObject* obj, PyObject* attribute, PyObject* key) {
    Ref container = Ref::steal(PyObject_GetAttr(obj, attribute));
    if (!container)
        return Ref();
    return Ref::steal(PyObject_GetItem(container.get(), key));
}

bool store_attribute_item(PyObject* obj, PyObject* attribute, PyObject* key, PyObject* value) {
    Ref container = Ref::steal(PyObject_GetAttr(obj, attribute));
    // A failed read gives false with its error pending, and no store is tried.
    return container && PyObject_SetItem(container.get(), key, value) == 0;
}

}  // namespace orlith
