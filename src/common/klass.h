// Ordinary classes and module state for modules built on this layer.
//
// make_class builds what a `class Name:` statement builds: type(name,
// (object,), namespace) with __module__, __qualname__ and the methods, so
// the class is of type `type` and its instances have a __dict__.
//
// Module states are plain structs of PyObject* fields (all owned); the
// helpers below traverse and clear them field by field.
#pragma once

#include "method.h"

namespace orlith {

Ref make_class(const MethodContext& ctx, const char* name, const MethodSpec* methods, int nmethods);

template <int N>
Ref make_class(const MethodContext& ctx, const char* name, const MethodSpec (&methods)[N]) {
    return make_class(ctx, name, methods, N);
}

bool init_common_state(CommonState& common, PyObject* module, const char* method_type_name);
MethodContext method_context(const CommonState& common, PyObject* module, void* state);

// `from MODULE import NAME`, with the interpreter's ImportError when the
// module has no such name. New reference.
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
