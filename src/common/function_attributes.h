// The attributes of a Python function, on ours: names writable with a str
// only, __annotations__ a dict (a new empty one after `del` or `= None`),
// __globals__, __builtins__ (from 3.10, as Python's), __code__ (the
// parameters only; read-only, as are __defaults__ and __kwdefaults__: the
// binder keeps its own defaults), a __dict__ for the caller's attributes
// (__signature__ and __text_signature__ among them, as decorators write
// them), and __reduce__, which gives the qualified name: copy and deepcopy
// give the function itself back, and pickle saves it by name where that
// name finds it again.
#pragma once

#include "python.h"

namespace orlith {

extern PyGetSetDef function_getset[];
extern PyMethodDef function_methods[];

// The members for the running interpreter.
PyMemberDef* function_members();

// On 3.8, the getattro and setattro slots that keep __module__ a
// function's own, written at `slot` (which moves past them); false with an
// error.
bool add_attribute_slots_of_3_8(PyType_Slot*& slot);

}  // namespace orlith
