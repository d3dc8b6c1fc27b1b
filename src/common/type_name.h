// How a type is named in a TypeError, as close to the interpreter's own
// messages (which print the type's C-level name) as the 3.8 limited API can
// come:
//   - a type of an extension module: "module.Name" (dbus.String, re.Pattern);
//   - a builtin, and a class made by a class statement or type(): the bare
//     name (int, Text).
// The names are read through `type`'s own descriptors, so a metaclass that
// lies about __name__ or __module__ cannot change them. Where this differs
// from the interpreter: an extension type made from a spec without a
// deallocator of its own is named bare, and one whose __module__ was changed
// after it was made shows the new module.
#pragma once

#include "ref.h"

namespace orlith {

// `cls.<attribute>` as `type` itself answers it (__name__, __module__,
// __mro__, __dict__), past any descriptor or __getattribute__ of a
// metaclass. Runs no Python code, apart from a lookup in a class dict.
Ref type_attribute(PyObject* cls, const char* attribute);

// What `cls` holds under `name`, first along its MRO, unbound (the lookup
// the interpreter makes for special methods); empty with no error when no
// class has it.
Ref type_lookup(PyObject* cls, PyObject* name);

// Reads what it needs at import (once per process is enough).
bool prepare_type_names();

// The name of `type` by the rule above (a str), or empty with an error.
Ref printed_type_name(PyObject* type);

// The name 3.14 gives a type in its messages (%T): "module.qualname", the
// qualified name alone for a module that is no str, "builtins" or
// "__main__".
Ref fully_qualified_type_name(PyObject* type);

}  // namespace orlith
