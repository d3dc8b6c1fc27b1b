#include "function_attributes.h"

#include <cstddef>

#include "function_object.h"
#include "interpreter.h"
#include "names.h"
#include "type_name.h"

namespace orlith {
namespace {

// field = value (either may be null), the old value dropped last: freeing it
// may run code, which must see the new one.
void replace(PyObject*& field, PyObject* value) {
    // Taken before the old reference is dropped, so assigning the object a field already holds
    // cannot free it.
    Py_XINCREF(value);
    PyObject* old = field;
    field = value;
    Py_XDECREF(old);
}

// A name replaced as a Python function's is: by a str, never deleted. The
// argument errors name the function by it, so it must stay a str.
int set_name_field(PyObject*& field, PyObject* value, const char* message) {
    // The interpreter passes null for `del`, which gets the same TypeError as a value that is not
    // a str.
    if (!value || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, message);
        return -1;
    }
    replace(field, value);
    return 0;
}

PyObject* get_name(PyObject* self, void*) {
    Py_INCREF(as_function(self)->name);
    return as_function(self)->name;
}

int set_name(PyObject* self, PyObject* value, void*) {
    return set_name_field(as_function(self)->name, value, "__name__ must be set to a string object");
}

PyObject* get_qualname(PyObject* self, void*) {
    Py_INCREF(as_function(self)->qualname);
    return as_function(self)->qualname;
}

int set_qualname(PyObject* self, PyObject* value, void*) {
    return set_name_field(as_function(self)->qualname, value, "__qualname__ must be set to a string object");
}

// A dict made on first use, as a Python function makes its __dict__ and,
// once unset, its __annotations__.
PyObject* dict_made_on_use(PyObject*& field) {
    // If the dict cannot be made, the field stays null and the next read tries again.
    if (!field && !(field = PyDict_New()))
        return nullptr;
    Py_INCREF(field);
    return field;
}

PyObject* get_annotations(PyObject* self, void*) { return dict_made_on_use(as_function(self)->annotations); }

int set_annotations(PyObject* self, PyObject* value, void*) {
    // None and `del` both end up as null in the field; the next read then makes a fresh dict.
    if (value == Py_None)
        value = nullptr;
    if (value && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    replace(as_function(self)->annotations, value);
    return 0;
}

PyObject* get_dict(PyObject* self, void*) { return dict_made_on_use(as_function(self)->dict); }

int set_dict(PyObject* self, PyObject* value, void*) {
    // Unlike __annotations__, `del` is refused here, and None fails the dict check below.
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "cannot delete __dict__");
        return -1;
    }
    if (!PyDict_Check(value)) {
        Ref type_name = printed_type_name(reinterpret_cast<PyObject*>(Py_TYPE(value)));
        if (type_name)
            PyErr_Format(PyExc_TypeError, "__dict__ must be set to a dictionary, not a '%.200U'", type_name.get());
        return -1;
    }
    replace(as_function(self)->dict, value);
    return 0;
}

// The defaults of the trailing optional parameters, or None.
PyObject* get_defaults(PyObject* self, void*) {
    const FunctionRow& row = *as_function(self)->row;
    // Walks back from the last parameter while there is a default. For (self, bus_name,
    // is_session_bus=False), `first` goes from 3 to 2 and the tuple is (False,).
    int first = row.nparams;
    while (first > 0 && default_object(row.params[first - 1].fallback))
        --first;
    // With no defaults a Python function gives None, not an empty tuple.
    if (first == row.nparams)
        Py_RETURN_NONE;
    Ref defaults = Ref::steal(PyTuple_New(row.nparams - first));
    if (!defaults)
        return nullptr;
    for (int i = first; i < row.nparams; ++i) {
        PyObject* fallback = default_object(row.params[i].fallback);
        Py_INCREF(fallback);
        PyTuple_SetItem(defaults.get(), i - first, fallback);  // steals the new reference
    }
    return defaults.release();
}

// No parameter is keyword-only.
PyObject* get_kwdefaults(PyObject*, void*) { Py_RETURN_NONE; }

PyObject* reduce(PyObject* self, PyObject*) { return get_qualname(self, nullptr); }

#define ORLITH_GETSET(name, get, set) {const_cast<char*>(name), get, set, nullptr, nullptr}

#define ORLITH_MEMBER(name, field, flags) \
    {const_cast<char*>(name), T_OBJECT, offsetof(FunctionObject, field), flags, nullptr}

#define ORLITH_OFFSET_MEMBER(name, field) \
    {const_cast<char*>(name), T_PYSSIZET, offsetof(FunctionObject, field), READONLY, nullptr}

// A Python function's, as the running version has them (__builtins__ from
// 3.10), and the special ones through which PyType_FromSpec learns where the
// instance dict and the weak reference list live (honoured from 3.9) and
// the vectorcall pointer (3.12). Made once, before the first type: every
// module of the process runs on the same interpreter.
PyMemberDef members[10];

// 3.8's PyType_FromSpec puts the type's own module name into its dict over
// the __module__ member, so that a function's __module__ read the type's
// and a written one went into the instance dict. There the attribute is
// taken before the generic lookup, as the member does it from 3.9.
PyObject* module_attribute_name = nullptr;  // "__module__" (interned_once)

bool is_module_attribute(PyObject* name) {
    return name == module_attribute_name ||
           (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "__module__") == 0);
}

PyObject* getattro_on_3_8(PyObject* self, PyObject* name) {
    if (!is_module_attribute(name))
        return PyObject_GenericGetAttr(self, name);
    PyObject* value = as_function(self)->module_name;
    value = value ? value : Py_None;
    Py_INCREF(value);
    return value;
}

int setattro_on_3_8(PyObject* self, PyObject* name, PyObject* value) {
    if (!is_module_attribute(name))
        return PyObject_GenericSetAttr(self, name, value);
    replace(as_function(self)->module_name, value);
    return 0;
}

}  // namespace

PyGetSetDef function_getset[] = {
    ORLITH_GETSET("__name__", get_name, set_name),
    ORLITH_GETSET("__qualname__", get_qualname, set_qualname),
    ORLITH_GETSET("__annotations__", get_annotations, set_annotations),
    ORLITH_GETSET("__dict__", get_dict, set_dict),
    ORLITH_GETSET("__defaults__", get_defaults, nullptr),
    ORLITH_GETSET("__kwdefaults__", get_kwdefaults, nullptr),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef function_methods[] = {
    {"__reduce__", reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef* function_members() {
    int minor = interpreter_minor();
    int n = 0;
    members[n++] = ORLITH_MEMBER("__module__", module_name, 0);
    members[n++] = ORLITH_MEMBER("__doc__", doc, 0);
    members[n++] = ORLITH_MEMBER("__globals__", globals, READONLY);
    members[n++] = ORLITH_MEMBER("__code__", code, READONLY);
    if (minor >= 10)
        members[n++] = ORLITH_MEMBER("__builtins__", builtins, READONLY);
    if (minor >= 9) {
        members[n++] = ORLITH_OFFSET_MEMBER("__dictoffset__", dict);
        members[n++] = ORLITH_OFFSET_MEMBER("__weaklistoffset__", weakrefs);
    }
    if (minor >= 12)
        members[n++] = ORLITH_OFFSET_MEMBER("__vectorcalloffset__", vectorcall);
    members[n] = PyMemberDef{nullptr, 0, 0, 0, nullptr};
    return members;
}

bool add_attribute_slots_of_3_8(PyType_Slot*& slot) {
    if (interpreter_minor() >= 9)
        return true;
    if (!interned_once(module_attribute_name, "__module__"))
        return false;
    *slot++ = PyType_Slot{Py_tp_getattro, reinterpret_cast<void*>(getattro_on_3_8)};
    *slot++ = PyType_Slot{Py_tp_setattro, reinterpret_cast<void*>(setattro_on_3_8)};
    return true;
}

}  // namespace orlith
