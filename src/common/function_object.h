// The layout of a function object, shared by the files of this layer that
// need its fields (the type, argument binding, signatures, calls on self).
#pragma once

#include <cstddef>

#include "function.h"
#include "module_state.h"

namespace orlith {

// The interpreter's vectorcall entry, in the layout the stable ABI fixes
// from 3.12 (the 3.8 headers do not declare it).
using VectorEntry = PyObject* (*)(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames);

struct FunctionObject {
    PyObject_HEAD
    // Right after the head, where a class made by type() keeps them on 3.8
    // (the function type inherits their offsets there, see function.cpp).
    PyObject* dict;      // the caller's attributes; made on first use
    PyObject* weakrefs;  // the interpreter's list of weak references
    VectorEntry vectorcall;  // read by the interpreter from 3.12 on, null before
    const FunctionRow* row;
    void* state;
    PyObject* module;
    PyObject* globals;   // borrowed: the module owns its dict
    PyObject* builtins;  // borrowed: the module's state owns it
    PyObject* binder;
    PyObject* name;
    PyObject* qualname;
    PyObject* module_name;
    PyObject* doc;
    PyObject* annotations;  // null after `del` or `= None`: reads as a new empty dict
    PyObject* code;  // the parameters only (signature.h)
    PyObject* kwnames[kMaxParams];  // interned parameter names
};

inline FunctionObject* as_function(PyObject* self) { return reinterpret_cast<FunctionObject*>(self); }

inline Call call_of(const FunctionObject* f) { return Call{f->state, f->globals, f->builtins, f->module}; }

// False, with RuntimeError, once a collected cycle or the interpreter's
// shutdown cleared the function or its module while someone still held on
// to it.
inline bool still_loaded(const FunctionObject* f) {
    if (f->module && static_cast<const CommonState*>(f->state)->function_type)
        return true;
    PyErr_SetString(PyExc_RuntimeError, "the module of this function has been unloaded");
    return false;
}


}  // namespace orlith
