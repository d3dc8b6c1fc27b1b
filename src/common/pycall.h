// Calls into the interpreter the way the equivalent Python code makes them.
//
// Module names (`dbus`, `json`, `logging`, ...) are looked up in the
// module's own namespace on every use, as a global name is, so a test can
// swap the binding; functions are taken from those modules at each call.
#pragma once

#include <initializer_list>

#include "ref.h"

namespace orlith {

// The interned str `text`, made on first use into `slot` and kept for the
// process (a static of the caller's); null with the error if making it fails.
PyObject* interned_once(PyObject*& slot, const char* text);

// A global name: the module's namespace first, then the builtins; NameError
// when neither has it.
Ref global_name(PyObject* globals, PyObject* builtins, PyObject* name);

// `logging.<level>(message)`, one positional argument.
bool log_record(PyObject* globals, PyObject* builtins, PyObject* logging_name, PyObject* level, PyObject* message);

// `f(*iterable)`'s conversion of `iterable` into the argument tuple, with
// the interpreter's TypeError for an object that is not iterable at all
// (it names the callable `f`).
Ref star_arguments(PyObject* callable, PyObject* iterable);

// A new tuple holding the given borrowed objects.
Ref tuple_of(std::initializer_list<PyObject*> items);

// A new dict {k0: v0, k1: v1, ...} in this insertion order.
Ref dict_of(std::initializer_list<PyObject*> keys, std::initializer_list<PyObject*> values);

}  // namespace orlith
