/*
 * Builds tuples and dicts from borrowed objects, giving an empty Ref on failure.
 */
#include "literals.h"

namespace orlith {

Ref tuple_of(std::initializer_list<PyObject*> items) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!tuple)
        return Ref();
    Py_ssize_t i = 0;
    for (PyObject* item : items) {
        Py_INCREF(item);
        PyTuple_SetItem(tuple.get(), i++, item);  // steals the new reference
    }
    return tuple;
}

Ref dict_of(std::initializer_list<PyObject*> keys, std::initializer_list<PyObject*> values) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict)
        return Ref();
    // Advances in step with the keys and is not checked against its end, so `values` needs at
    // least as many items as `keys`.
    PyObject* const* value = values.begin();
    for (PyObject* key : keys) {
        if (PyDict_SetItem(dict.get(), key, *value++) < 0)
            return Ref();
    }
    return dict;
}

}  // namespace orlith
