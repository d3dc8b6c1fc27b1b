#include "ordinary_class.h"

#include <cstring>

#include "interpreter.h"
#include "module_state.h"

namespace orlith {
namespace {

const FunctionRow* find_row(std::initializer_list<FunctionRows> rows, const char* name) {
    for (const FunctionRows& file : rows)
        for (int i = 0; i < file.count; ++i)
            if (std::strcmp(file.rows[i].name, name) == 0)
                return &file.rows[i];
    return nullptr;
}

// The tuple of str that 3.13's compiler stores as __static_attributes__.
Ref static_attributes(std::initializer_list<const char*> names) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    if (!tuple)
        return Ref();
    Py_ssize_t i = 0;
    for (const char* each : names) {
        PyObject* text = PyUnicode_InternFromString(each);
        if (!text || PyTuple_SetItem(tuple.get(), i++, text) < 0)
            return Ref();
    }
    return tuple;
}

}  // namespace

Ref make_class(PyObject* module, const char* name, std::initializer_list<const char*> order,
               std::initializer_list<FunctionRows> rows, std::initializer_list<const char*> self_attributes) {
    auto* common = static_cast<CommonState*>(PyModule_GetState(module));
    if (!common)
        return Ref();
    size_t row_count = 0;
    for (const FunctionRows& file : rows)
        row_count += static_cast<size_t>(file.count);
    if (row_count != order.size()) {
        PyErr_Format(PyExc_SystemError, "class %s: %zu methods in its order, %zu defined", name, order.size(),
                     row_count);
        return Ref();
    }
    Ref qualname = Ref::steal(PyUnicode_FromString(name));
    Ref ns = Ref::steal(PyDict_New());
    Ref prefix = Ref::steal(PyUnicode_FromFormat("%s.", name));
    if (!qualname || !ns || !prefix)
        return Ref();
    if (PyDict_SetItemString(ns.get(), "__module__", common->module_name) < 0 ||
        PyDict_SetItemString(ns.get(), "__qualname__", qualname.get()) < 0)
        return Ref();
    for (const char* method : order) {
        const FunctionRow* row = find_row(rows, method);
        if (!row) {
            PyErr_Format(PyExc_SystemError, "class %s: no row defines %s", name, method);
            return Ref();
        }
        Ref function = make_function(module, *row, prefix.get());
        if (!function || PyDict_SetItemString(ns.get(), method, function.get()) < 0)
            return Ref();
    }
    if (interpreter_minor() >= 13) {
        Ref assigned = static_attributes(self_attributes);
        if (!assigned || PyDict_SetItemString(ns.get(), "__static_attributes__", assigned.get()) < 0)
            return Ref();
    }
    Ref bases = Ref::steal(PyTuple_Pack(1, reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
    if (!bases)
        return Ref();
    // A real class, as the interpreter's own PyErr_NewException makes one.
    return Ref::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PyType_Type), qualname.get(),
                                                   bases.get(), ns.get(), nullptr));
}

}  // namespace orlith
