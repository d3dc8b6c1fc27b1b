// Functions and methods written in C++ that behave like Python functions.
//
// Python surface of a function object: __name__, __qualname__, __module__,
// __doc__ (the signature line), __annotations__, __code__ (for
// inspect.signature), __get__ (binds through types.MethodType, so a bound
// method is a real one), and calls by position and keyword with defaults,
// refused as the interpreter refuses them.
//
// One FunctionRow per function holds its name, its parameters and its body;
// the keyword list, the doc line and the code object are made from it.
// Each source file ends with the rows of the bodies it defines. A function
// object owns its strings and a reference to its module, which owns the
// state its body uses.
#pragma once

#include <initializer_list>

#include "parameters.h"
#include "literals.h"
#include "log_record.h"
#include "names.h"
#include "ref.h"

namespace orlith {

// What a running body sees of its module.
struct Call {
    void* state;         // the module's state
    PyObject* globals;   // the module's namespace
    PyObject* builtins;  // the builtins module's namespace, taken at import
    PyObject* module;    // the module itself (borrowed), for bodies that make functions of their own
};

// A global name as the running body sees it (the module's, then builtins).
inline Ref global(const Call& c, PyObject* name) { return global_name(c.globals, c.builtins, name); }

// `logging.<level>(message)` through the module's `logging`.
inline bool log_with(const Call& c, PyObject* logging_name, PyObject* level, PyObject* message) {
    return log_record(c.globals, c.builtins, logging_name, level, message);
}

// Runs a body on the arguments in parameter order, defaults filled in.
using Runner = PyObject* (*)(PyObject* const* argv, const Call& call);

struct FunctionRow {
    const char* name;
    const Param* params;
    int nparams;
    // A bit for each parameter whose annotation is this type, which its
    // argument must have (or be None): tested on entry.
    unsigned text_params;
    unsigned list_params;
    Runner run;
};

constexpr unsigned annotated_with(const Param* params, int count, Annotation annotation) {
    unsigned bits = 0;
    for (int i = 0; i < count; ++i)
        if (params[i].annotation == annotation)
            bits |= 1u << i;
    return bits;
}

template <class Args>
using BodyOf = PyObject* (*)(const Args&, const Call&);

template <class Args, BodyOf<Args> Body>
PyObject* run_with_arguments(PyObject* const* argv, const Call& call) {
    return Body(Args::from(argv), call);
}

// The row of a function named `name` whose body takes `Args`.
template <class Args, BodyOf<Args> Body>
constexpr FunctionRow function(const char* name) {
    static_assert(Args::count <= 32, "a bit per parameter");
    return FunctionRow{name,
                       Args::params,
                       Args::count,
                       annotated_with(Args::params, Args::count, Annotation::Unicode),
                       annotated_with(Args::params, Args::count, Annotation::List),
                       run_with_arguments<Args, Body>};
}

// The rows one file defines.
struct FunctionRows {
    const FunctionRow* rows;
    int count;
};

template <int N>
constexpr FunctionRows rows_of(const FunctionRow (&rows)[N]) {
    return FunctionRows{rows, N};
}

// The type of function objects, made once per module (a heap type); `name`
// must be a literal, since the type keeps pointing at it.
Ref make_function_type(const char* name);

// A function object for `row` of `module` (whose state begins with a
// CommonState), with the qualified name `qualname_prefix` + row.name
// (a text such as "Rulebroker.", or null for a module function).
Ref make_function(PyObject* module, const FunctionRow& row, PyObject* qualname_prefix);

// A new function object from the same definition as `prototype`, as running
// its `def` again makes one: names, doc line and code shared, the
// annotations dict its own. (Making it from its row instead, with the doc
// line and signature built anew, costs a third of get_readable_distro:
// 15342 -> 10229 instructions per call on 3.11, 20629 -> 14147 on 3.8.)
Ref copy_function(PyObject* prototype);

}  // namespace orlith
