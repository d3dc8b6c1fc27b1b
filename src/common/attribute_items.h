// An item of a container held in an attribute, as Python code reaches it:
// `obj.<attribute>[key]` reads the attribute anew each time, since code that
// ran since the last read (a call, a key's own __eq__) may have replaced or
// deleted it.
#pragma once

#include "ref.h"

namespace orlith {

// `obj.<attribute>[key]`.
Ref attribute_item(PyObject* obj, PyObject* attribute, PyObject* key);

// `obj.<attribute>[key] = value`, then what `obj.<attribute>[key]` gives:
// `value` itself where nothing can run between the two (see
// stored_is_read_back), else the item read anew.
Ref store_attribute_item(PyObject* obj, PyObject* attribute, PyObject* key, Ref value);

}  // namespace orlith
