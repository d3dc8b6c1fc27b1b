// Names as Python code meets them: str objects interned once, and global
// names.
//
// Module names (`dbus`, `json`, `logging`, ...) are looked up in the
// module's own namespace on every use, as a global name is, so a test can
// swap the binding.
#pragma once

#include "ref.h"

namespace orlith {

// The interned str `text`, made on first use into `slot` and kept for the
// process (a static of the caller's); null with the error if making it fails.
PyObject* interned_once(PyObject*& slot, const char* text);

// A global name: the module's namespace first, then the builtins; NameError
// when neither has it.
Ref global_name(PyObject* globals, PyObject* builtins, PyObject* name);

}  // namespace orlith
