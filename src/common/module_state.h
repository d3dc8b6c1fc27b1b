// The state of a module built on this layer, and its import-time helpers.
//
// A module's state is a plain struct of PyObject* fields, all owned, whose
// first member is a CommonState; the templates below traverse, clear and
// free it field by field, as the module object's GC slots require.
#pragma once

#include "ref.h"

namespace orlith {

// What every function object of a module shares.
struct CommonState {
    PyObject* function_type;  // from make_function_type
    PyObject* binder;         // types.MethodType
    PyObject* module_name;    // __module__ of the functions and classes
    // The namespace of `builtins`: a Python function finds its builtins
    // through its own module whoever calls it, and this module's namespace
    // has no __builtins__ of its own.
    PyObject* builtins;
};

// Fills `common` for `module`; `function_type_name` must be a literal.
bool init_common_state(CommonState& common, PyObject* module, const char* function_type_name);

// `from MODULE import NAME`, with the interpreter's ImportError (name, path,
// the file in the message) when the module has no such name.
Ref import_from(const char* module, const char* name);

// `import NAME` into the module's namespace.
bool import_into(PyObject* module, const char* name);

// `from FROM import NAME` into the module's namespace.
bool import_name_into(PyObject* module, const char* from, const char* name);

// module.NAME = value, without taking `value` over.
bool set_module_attr(PyObject* module, const char* name, PyObject* value);

// Interns `text` into `slot`.
bool intern(PyObject*& slot, const char* text);

template <class State>
PyObject** state_fields(State* state) {
    static_assert(sizeof(State) % sizeof(PyObject*) == 0, "a module state holds only PyObject* fields");
    return reinterpret_cast<PyObject**>(state);
}

template <class State>
int traverse_state(PyObject* module, visitproc visit, void* arg) {
    auto* state = static_cast<State*>(PyModule_GetState(module));
    if (!state)
        return 0;
    PyObject** fields = state_fields(state);
    for (size_t i = 0; i < sizeof(State) / sizeof(PyObject*); ++i)
        Py_VISIT(fields[i]);
    return 0;
}

template <class State>
int clear_state(PyObject* module) {
    auto* state = static_cast<State*>(PyModule_GetState(module));
    if (!state)
        return 0;
    PyObject** fields = state_fields(state);
    for (size_t i = 0; i < sizeof(State) / sizeof(PyObject*); ++i)
        Py_CLEAR(fields[i]);
    return 0;
}

template <class State>
void free_state(void* module) {
    clear_state<State>(static_cast<PyObject*>(module));
}

}  // namespace orlith
