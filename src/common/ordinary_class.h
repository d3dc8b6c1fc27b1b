// Ordinary classes whose methods are our functions.
//
// make_class builds what a `class Name:` statement builds: type(name,
// (object,), namespace) with __module__, __qualname__ and the methods, so
// the class is of type `type` and its instances have a __dict__. The
// methods come from the rows of the files that define them, in the one
// order the class's file gives. From 3.13 a class statement also records
// the names its methods assign on self, `__static_attributes__`, sorted;
// `self_attributes` gives them in that order.
#pragma once

#include <initializer_list>

#include "function.h"

namespace orlith {

// SystemError when a name of `order` is in none of `rows`, or a row is left
// out of `order`: the class would not be the one its file describes.
Ref make_class(PyObject* module, const char* name, std::initializer_list<const char*> order,
               std::initializer_list<FunctionRows> rows, std::initializer_list<const char*> self_attributes);

}  // namespace orlith
