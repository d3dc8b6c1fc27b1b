// The attributes of a Python function, on ours: names writable with a str
// only, __annotations__ a dict (a new empty one after `del` or `= None`),
// __globals__, __builtins__, __defaults__ and __kwdefaults__ (read-only: the
// binder keeps its own defaults), a __dict__ for the caller's attributes,
// __signature__, and __reduce__, which gives the qualified name: copy and
// deepcopy give the function itself back, and pickle saves it by name where
// that name finds it again.
#pragma once

#include "python.h"

namespace orlith {

extern PyGetSetDef function_getset[];
extern PyMethodDef function_methods[];

// The members for the running interpreter, with the special ones through
// which PyType_FromSpec learns where the instance dict and the weak
// reference list live (`offsets`, honoured from 3.9), and the vectorcall
// pointer (`vectorcall`).
PyMemberDef* function_members(bool offsets, bool vectorcall);

}  // namespace orlith
