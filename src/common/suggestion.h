// The spelling hint that CPython 3.13 adds to "got an unexpected keyword
// argument": the closest parameter name by its weighted edit distance.
#pragma once

#include "ref.h"

namespace orlith {

// The name among `names` that the interpreter would suggest for `typed`, or
// empty (an error may then be pending; the caller gives up the hint).
Ref closest_name(PyObject* const* names, int count, PyObject* typed);

}  // namespace orlith
