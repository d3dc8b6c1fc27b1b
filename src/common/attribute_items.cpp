/*
 * Gets and sets items through Python's generic attribute and item protocols; a step that fails
 * yields an empty Ref with its exception left pending.
 */
#include "attribute_items.h"

#include "shortcuts.h"

namespace orlith {

Ref attribute_item(PyObject* obj, PyObject* attribute, PyObject* key) {
    Ref container = Ref::steal(PyObject_GetAttr(obj, attribute));
    if (!container)
        return Ref();
    return Ref::steal(PyObject_GetItem(container.get(), key));
}

Ref store_attribute_item(PyObject* obj, PyObject* attribute, PyObject* key, Ref value) {
    Ref container = Ref::steal(PyObject_GetAttr(obj, attribute));
    if (!container || PyObject_SetItem(container.get(), key, value.get()) < 0)
        return Ref();
    if (stored_is_read_back(container.get(), key))
        return value;
    // If this second lookup fails, the caller gets an empty Ref although the store has already
    // happened.
    return attribute_item(obj, attribute, key);
}

}  // namespace orlith
