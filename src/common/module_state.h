// The state of a module built on this layer, and its import-time helpers.
//
// A module's state is a plain struct whose first member is a CommonState;
// `for_each_owned(state, visit)`, beside the struct, calls visit(field) for
// each PyObject*& it owns, and the templates below traverse, clear and free
// the state through it, as the module object's GC slots require. Nothing
// else is walked: a field of any other kind simply stays out of that list.
#pragma once

#include <initializer_list>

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
    // `def f(): pass` compiled in the module's file, which each function's
    // __code__ is made from (signature.h).
    PyObject* code_template;
};

// What a module must know of the running interpreter before it does
// anything else (the texts of its errors, import errors included, follow the
// version; so does how recursion is counted): first in every exec.
void read_running_interpreter();

// For the X-macro lists of a module's state fields, (field, text) or
// (field, how it is made), with the state named `st`: its declarations, its
// for_each_owned, and its filling at import.
#define ORLITH_STATE_FIELD(field, made) PyObject* field;
#define ORLITH_VISIT_FIELD(field, made) visit(st.field);
#define ORLITH_INTERN_FIELD(field, text) \
    if (!::orlith::intern(st.field, text)) \
        return false;
#define ORLITH_MAKE_FIELD(field, made) \
    if (!(st.field = (made)))        \
        return false;

template <class Visit>
void for_each_owned(CommonState& common, Visit visit) {
    visit(common.function_type);
    visit(common.binder);
    visit(common.module_name);
    visit(common.builtins);
    visit(common.code_template);
}

// Fills `common` for `module`; `function_type_name` must be a literal.
bool init_common_state(CommonState& common, PyObject* module, const char* function_type_name);

// The import statements at the top of a module: each through the
// __import__ of the builtins, with the module's namespace as its globals.
//
// `import NAME` into the module's namespace.
bool import_into(PyObject* module, const char* name);

// `from FROM import NAME, ...` into the module's namespace, with the
// interpreter's ImportError (name, path, the file in the message) for a
// name that FROM lacks.
bool import_names_into(PyObject* module, const char* from, std::initializer_list<const char*> names);

// `NAME = WRAPPER(cls)` at the end of the module's code: WRAPPER is looked
// up as the module's code would find it then (its namespace, then the
// builtins).
bool bind_wrapped(PyObject* module, const CommonState& common, const char* wrapper, const char* name, PyObject* cls);

// module.NAME = value, without taking `value` over.
bool set_module_attr(PyObject* module, const char* name, PyObject* value);

// Interns `text` into `slot`.
bool intern(PyObject*& slot, const char* text);

template <class State>
int traverse_state(PyObject* module, visitproc visit, void* arg) {
    auto* state = static_cast<State*>(PyModule_GetState(module));
    if (!state)
        return 0;
    int stopped = 0;
    for_each_owned(*state, [&](PyObject*& field) {
        if (!stopped && field)
            stopped = visit(field, arg);
    });
    return stopped;
}

template <class State>
int clear_state(PyObject* module) {
    auto* state = static_cast<State*>(PyModule_GetState(module));
    if (!state)
        return 0;
    for_each_owned(*state, [](PyObject*& field) { Py_CLEAR(field); });
    return 0;
}

template <class State>
void free_state(void* module) {
    clear_state<State>(static_cast<PyObject*>(module));
}

}  // namespace orlith
