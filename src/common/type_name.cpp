#include "type_name.h"

namespace orlith {
namespace {

// What type_new gives every class it makes: a class statement's class
// shares it, an extension type normally has its own.
void* class_statement_dealloc = nullptr;

bool made_by_class_statement(PyObject* cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    return (PyType_GetFlags(type) & Py_TPFLAGS_HEAPTYPE) &&
           PyType_GetSlot(type, Py_tp_dealloc) == class_statement_dealloc;
}

}  // namespace

Ref type_attribute(PyObject* cls, const char* attribute) {
    // With `type` as the metaclass its own descriptor is what the lookup
    // finds first: the short way gives the same answer.
    if (Py_TYPE(cls) == &PyType_Type)
        return Ref::steal(PyObject_GetAttrString(cls, attribute));
    Ref type_dict = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyType_Type), "__dict__"));
    if (!type_dict)
        return Ref();
    Ref descriptor = Ref::steal(PyMapping_GetItemString(type_dict.get(), attribute));
    if (!descriptor)
        return Ref();
    return Ref::steal(PyObject_CallMethod(descriptor.get(), "__get__", "OO", cls,
                                          reinterpret_cast<PyObject*>(Py_TYPE(cls))));
}

Ref type_lookup(PyObject* cls, PyObject* name) {
    Ref mro = type_attribute(cls, "__mro__");
    if (!mro)
        return Ref();
    Py_ssize_t n = PyTuple_Size(mro.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref klass = Ref::borrow(PyTuple_GetItem(mro.get(), i));
        Ref dict = type_attribute(klass.get(), "__dict__");
        if (!dict)
            return Ref();
        int has = PySequence_Contains(dict.get(), name);
        if (has < 0)
            return Ref();
        if (has)
            return Ref::steal(PyObject_GetItem(dict.get(), name));
    }
    return Ref();
}

bool prepare_type_names() {
    if (class_statement_dealloc)
        return true;
    Ref bases = Ref::steal(PyTuple_New(0));
    Ref ns = Ref::steal(PyDict_New());
    if (!bases || !ns)
        return false;
    Ref sample = Ref::steal(
        PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "sOO", "sample", bases.get(), ns.get()));
    if (!sample)
        return false;
    class_statement_dealloc = PyType_GetSlot(reinterpret_cast<PyTypeObject*>(sample.get()), Py_tp_dealloc);
    return class_statement_dealloc != nullptr;
}

namespace {

// `cls.__module__` through type's descriptor; empty with no error where a
// heap type has none.
Ref module_of(PyObject* cls) {
    Ref module = type_attribute(cls, "__module__");
    if (!module && PyErr_ExceptionMatches(PyExc_AttributeError))
        PyErr_Clear();
    return module;
}

}  // namespace

Ref printed_type_name(PyObject* cls) {
    Ref name = type_attribute(cls, "__name__");  // always a str
    if (!name || made_by_class_statement(cls))
        return name;
    // Without a module a heap type is named bare, as its C name is.
    Ref module = module_of(cls);
    if (!module)
        return PyErr_Occurred() ? Ref() : std::move(name);
    if (!PyUnicode_CheckExact(module.get()) || PyUnicode_CompareWithASCIIString(module.get(), "builtins") == 0)
        return name;
    return Ref::steal(PyUnicode_FromFormat("%U.%U", module.get(), name.get()));
}

Ref fully_qualified_type_name(PyObject* cls) {
    Ref qualname = type_attribute(cls, "__qualname__");  // always a str
    if (!qualname)
        return Ref();
    Ref module = module_of(cls);
    if (!module)
        return PyErr_Occurred() ? Ref() : std::move(qualname);
    if (!PyUnicode_Check(module.get()) || PyUnicode_CompareWithASCIIString(module.get(), "builtins") == 0 ||
        PyUnicode_CompareWithASCIIString(module.get(), "__main__") == 0)
        return qualname;
    return Ref::steal(PyUnicode_FromFormat("%U.%U", module.get(), qualname.get()));
}

}  // namespace orlith
