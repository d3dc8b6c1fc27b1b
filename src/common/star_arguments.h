// `f(*iterable)`: the conversion of `iterable` into the argument tuple, as
// the interpreter makes it.
#pragma once

#include "ref.h"

namespace orlith {

// The argument tuple, with the interpreter's TypeError for an object that
// is not iterable at all (it names the callable `f`); an error of the
// iteration itself stays as it is.
Ref star_arguments(PyObject* callable, PyObject* iterable);

}  // namespace orlith
