// Calls into the interpreter the way the equivalent Python code makes them.
//
// Module names (`dbus`, `json`, `logging`, ...) are looked up in the
// module's own namespace on every use, as a global name is, so a test can
// swap the binding; functions are taken from those modules at each call.
#pragma once

#include <initializer_list>

#include "ref.h"

namespace orlith {

// A global name: the module's namespace first, then the builtins; NameError
// when neither has it.
Ref global_name(PyObject* globals, PyObject* builtins, PyObject* name);

// f"{a}{b}{c}...": each piece formatted with an empty format specification.
Ref concat(std::initializer_list<PyObject*> pieces);

// concat() remembered per call site: `memo` is pieces.size() + 1 owned slots
// (in a module state) holding the last pieces and the text made of them.
// When every piece is the very same exact str as last time, that text comes
// back: str objects never change, so it is the text concat would make.
Ref concat_remembered(PyObject** memo, std::initializer_list<PyObject*> pieces);

// `key in mapping`: 1, 0 or -1. For an exact dict and an exact str key the
// test is one plain lookup that runs no code, and `entry` also receives what
// `mapping[key]` would give right after (borrowed); otherwise it stays null.
int contains(PyObject* mapping, PyObject* key, PyObject*& entry);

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
