// Calls with argument arrays, where the stable ABI promises them (3.12 on).
//
// PyObject_Vectorcall and PyObject_VectorcallMethod spare the argument tuple
// and, for a method, the bound method. 3.8 has neither function (its headers
// make them inline), 3.9 to 3.11 export them outside the promise, so the
// module links them weakly, as the recursion count is, and takes them only
// from 3.12, chosen once at import. Below 3.12 every call goes as before
// (PyObject_CallFunctionObjArgs, PyObject_CallMethodObjArgs, a tuple); all it
// pays is the test of a pointer that is null there.
#pragma once

#include <cstddef>

#include "python.h"

extern "C" {
PyObject* orlith_interpreter_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames)
    __asm__("PyObject_Vectorcall") __attribute__((weak));
PyObject* orlith_interpreter_vectorcall_method(PyObject* name, PyObject* const* args, size_t nargsf,
                                               PyObject* kwnames) __asm__("PyObject_VectorcallMethod")
    __attribute__((weak));
}

namespace orlith {

// Chooses the calls below; read once at module import, after the version.
void choose_vectorcalls();

// PY_VECTORCALL_ARGUMENTS_OFFSET: a flag in the count, not a count. With it
// the callee may borrow the slot before the first argument (for a method
// call, the one of `self`) for a bound method's own `self`.
constexpr size_t kArgumentsOffset = size_t(1) << (8 * sizeof(size_t) - 1);

using Vectorcall = PyObject* (*)(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames);

// Hidden, as every name of the module is: read straight, not through the
// global offset table.
namespace vectorcall_detail {
__attribute__((visibility("hidden"))) extern bool promised;
__attribute__((visibility("hidden"))) extern Vectorcall call;    // PyObject_Vectorcall where chosen, else null
__attribute__((visibility("hidden"))) extern Vectorcall method;  // PyObject_VectorcallMethod where chosen, else null
}  // namespace vectorcall_detail

// Whether the running interpreter's stable ABI has vectorcall (3.12 on).
inline bool vectorcall_promised() { return vectorcall_detail::promised; }

// The interpreter's PyObject_VectorcallMethod(name, [obj, *args], ...), or
// null below 3.12.
inline Vectorcall chosen_method_call() { return vectorcall_detail::method; }
// PyObject_Vectorcall, or null below 3.12.
inline Vectorcall chosen_call() { return vectorcall_detail::call; }

// Below 3.12 a call pays only the test: the array path is laid out apart.
inline bool chosen(Vectorcall vectorcall) { return __builtin_expect(vectorcall != nullptr, 0); }

// `callable(*args)`.
template <class... Args>
PyObject* call_function(PyObject* callable, Args... args) {
    if (Vectorcall call = chosen_call(); chosen(call)) {
        PyObject* argv[] = {nullptr, args...};  // the first a slot for the callee
        return call(callable, argv + 1, sizeof...(Args) | kArgumentsOffset, nullptr);
    }
    if constexpr (sizeof...(Args) == 0)
        return PyObject_CallObject(callable, nullptr);  // without the walk of a va_list
    else
        return PyObject_CallFunctionObjArgs(callable, args..., nullptr);
}

// `obj.name(*args)`.
template <class... Args>
PyObject* call_method(PyObject* obj, PyObject* name, Args... args) {
    if (Vectorcall method = chosen_method_call(); chosen(method)) {
        PyObject* argv[] = {obj, args...};
        return method(name, argv, (1 + sizeof...(Args)) | kArgumentsOffset, nullptr);
    }
    return PyObject_CallMethodObjArgs(obj, name, args..., nullptr);
}

}  // namespace orlith
