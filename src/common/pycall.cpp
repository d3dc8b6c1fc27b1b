#include "pycall.h"

namespace orlith {

PyObject* global_name(PyObject* globals, PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(globals, name);
    if (value || PyErr_Occurred())
        return value;
    PyObject* builtins = PyEval_GetBuiltins();
    if (builtins) {
        value = PyDict_GetItemWithError(builtins, name);
        if (value || PyErr_Occurred())
            return value;
    }
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    return nullptr;
}

Ref tuple_of(std::initializer_list<PyObject*> items) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!tuple)
        return Ref();
    Py_ssize_t i = 0;
    for (PyObject* item : items) {
        Py_INCREF(item);
        PyTuple_SetItem(tuple.get(), i++, item);  // steals the new reference
    }
    return tuple;
}

Ref dict_of(std::initializer_list<PyObject*> keys, std::initializer_list<PyObject*> values) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict)
        return Ref();
    PyObject* const* value = values.begin();
    for (PyObject* key : keys) {
        if (PyDict_SetItem(dict.get(), key, *value++) < 0)
            return Ref();
    }
    return dict;
}

Ref concat(std::initializer_list<PyObject*> pieces) {
    Ref parts = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(pieces.size())));
    if (!parts)
        return Ref();
    Py_ssize_t i = 0;
    for (PyObject* piece : pieces) {
        PyObject* text = PyObject_Format(piece, nullptr);
        if (!text)
            return Ref();
        PyTuple_SetItem(parts.get(), i++, text);  // steals `text`
    }
    Ref empty = Ref::steal(PyUnicode_FromStringAndSize("", 0));
    if (!empty)
        return Ref();
    return Ref::steal(PyUnicode_Join(empty.get(), parts.get()));
}

bool log_record(PyObject* globals, PyObject* logging_name, PyObject* level, PyObject* message) {
    PyObject* logging = global_name(globals, logging_name);
    if (!logging)
        return false;
    Ref function = Ref::steal(PyObject_GetAttr(logging, level));
    if (!function)
        return false;
    return bool(Ref::steal(PyObject_CallFunctionObjArgs(function.get(), message, nullptr)));
}

Ref call(PyObject* callable, PyObject* args, PyObject* kwargs) {
    return Ref::steal(PyObject_Call(callable, args, kwargs));
}

}  // namespace orlith
