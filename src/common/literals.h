// What a tuple or dict display makes, from objects the caller holds.
#pragma once

#include <initializer_list>

#include "ref.h"

namespace orlith {

// `(item0, item1, ...)`: a new tuple holding the given borrowed objects.
Ref tuple_of(std::initializer_list<PyObject*> items);

// `{k0: v0, k1: v1, ...}`: a new dict in this insertion order.
Ref dict_of(std::initializer_list<PyObject*> keys, std::initializer_list<PyObject*> values);

}  // namespace orlith
