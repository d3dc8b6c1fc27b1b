// A container held in an attribute, as Python code reaches it: each use
// (`key in obj.<attribute>`, `obj.<attribute>[key]`, a store) reads the
// attribute anew, since code that ran since the last read (a call, a key's
// own __eq__, a property of a subclass) may have replaced or deleted it,
// and a property or a PropertyMock sees each read.
#pragma once

#include "ref.h"

namespace orlith {

// `key in obj.<attribute>`: 1, 0, or -1 with an error.
int in_attribute(PyObject* obj, PyObject* attribute, PyObject* key);

// `obj.<attribute>[key]`.
Ref attribute_item(PyObject* obj, PyObject* attribute, PyObject* key);

// `obj.<attribute>[key] = value`.
bool store_attribute_item(PyObject* obj, PyObject* attribute, PyObject* key, PyObject* value);

}  // namespace orlith
