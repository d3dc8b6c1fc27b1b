// Functions and methods written in C++ that behave like Python functions.
//
// Python surface of a method object: __name__, __qualname__, __module__,
// __doc__ (the signature line), __annotations__, __text_signature__ (for
// inspect.signature), __get__ (binds through types.MethodType, so a bound
// method is a real one), and calls by position and keyword with defaults.
//
// One MethodSpec row per function holds its name, body and parameters; the
// keyword list, the doc line and the text signature are all made from it.
// A method object owns its strings and a reference to its module (which owns
// the state its body uses).
#pragma once

#include <initializer_list>

#include "pycall.h"
#include "ref.h"

namespace orlith {

enum class Default : unsigned char { Required, False, True, None };

struct Param {
    const char* name;
    Default fallback = Default::Required;
    // Annotation held in __annotations__ and the type shown in the doc line,
    // both null for an unannotated parameter.
    const char* annotation = nullptr;
    const char* doc_type = nullptr;
};

constexpr int kMaxParams = 12;

// A parsed call: the arguments in parameter order with defaults filled in,
// held by the method object's call for as long as the body runs.
struct Call {
    PyObject* const* args;
    void* state;         // the module's state
    PyObject* globals;   // the module's namespace
    PyObject* builtins;  // the builtins module's namespace, taken at import
    PyObject* module;    // the module itself (borrowed), for bodies that make functions of their own
    PyObject* operator[](int i) const noexcept { return args[i]; }
};

using Body = PyObject* (*)(const Call&);

// A global name as the running body sees it (the module's, then builtins).
inline Ref global(const Call& c, PyObject* name) { return global_name(c.globals, c.builtins, name); }

// `logging.<level>(message)` through the module's `logging`.
inline bool log_with(const Call& c, PyObject* logging_name, PyObject* level, PyObject* message) {
    return log_record(c.globals, c.builtins, logging_name, level, message);
}

struct MethodSpec {
    const char* name;
    Body body;
    const Param* params;
    int nparams;
};

template <int N>
constexpr MethodSpec method(const char* name, Body body, const Param (&params)[N]) {
    static_assert(N <= kMaxParams, "raise kMaxParams");
    return MethodSpec{name, body, params, N};
}
constexpr MethodSpec method(const char* name, Body body) { return MethodSpec{name, body, nullptr, 0}; }

// The type of method objects, made once per module (a heap type); `name` must
// be a literal, since the type keeps pointing at it.
Ref make_method_type(const char* name);

// The objects every module's state starts with (each module's State struct
// has a CommonState as its first member).
struct CommonState {
    PyObject* method_type;
    PyObject* binder;  // types.MethodType
    PyObject* module_name;
    // The namespace of `builtins`: a Python function finds its builtins
    // through its own module whoever calls it, and this module's namespace
    // has no __builtins__ of its own.
    PyObject* builtins;
};

// What every method object of one module shares.
struct MethodContext {
    PyObject* type;         // from make_method_type
    PyObject* binder;       // types.MethodType
    PyObject* module;       // owner of `state`
    PyObject* module_name;  // __module__
    PyObject* builtins;     // as in CommonState
    void* state;
};

// A method object for `spec`, whose qualified name is `qualname_prefix` +
// spec.name (a text such as "Rulebroker." for a method, null for a module
// function).
Ref make_method(const MethodContext& ctx, const MethodSpec& spec, PyObject* qualname_prefix);

// A new function object from the same definition as `prototype` (made by
// make_method), as running its `def` again makes one: the names, doc line and
// signature are shared, the annotations dict is its own.
Ref copy_method(PyObject* prototype);

// `obj.name(*args)`, exactly as the interpreter makes the call. When `obj` is
// an instance of exactly `cls` (one of the module's own classes) and the name
// still finds that class's method object (no instance attribute, no replaced
// class attribute, no __getattribute__), that method's C++ body is called
// directly: no bound method and no argument tuple. Any other case takes the
// ordinary road.
PyObject* call_own_method(PyObject* obj, PyObject* cls, PyObject* name, std::initializer_list<PyObject*> args);

// `callable(*args)`.
PyObject* call_with(PyObject* callable, std::initializer_list<PyObject*> args);

}  // namespace orlith
