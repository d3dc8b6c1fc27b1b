// `getattr(obj, name)`, the built-in function, as the running interpreter
// has it: before 3.11 it refuses a name that is no str with words of its
// own, where the attribute protocol names the type.
#pragma once

#include "ref.h"

namespace orlith {

Ref builtin_getattr(PyObject* obj, PyObject* name);

}  // namespace orlith
