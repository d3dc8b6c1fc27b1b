/*
 * Builds Python classes from method tables and does a module's import-time work: filling the
 * common state, importing names and setting module attributes. init_common_state() has to succeed
 * before method_context(), whose result carries the state's objects into make_class() and on to
 * make_method(). Failure comes back as an empty Ref or false, with the Python error left set for
 * the caller.
 */
#include "klass.h"

namespace orlith {

Ref make_class(const MethodContext& ctx, const char* name, const MethodSpec* methods, int nmethods) {
    Ref qualname = Ref::steal(PyUnicode_FromString(name));
    Ref ns = Ref::steal(PyDict_New());
    if (!qualname || !ns)
        return Ref();
    if (PyDict_SetItemString(ns.get(), "__module__", ctx.module_name) < 0 ||
        PyDict_SetItemString(ns.get(), "__qualname__", qualname.get()) < 0)
        return Ref();
    // make_method() puts this before the method's name: class Rulebroker with method invoke gives
    // "Rulebroker.invoke".
    Ref prefix = Ref::steal(PyUnicode_FromFormat("%s.", name));
    if (!prefix)
        return Ref();
    for (int i = 0; i < nmethods; ++i) {
        Ref m = make_method(ctx, methods[i], prefix.get());
        if (!m || PyDict_SetItemString(ns.get(), methods[i].name, m.get()) < 0)
            return Ref();
    }
    Ref bases = Ref::steal(PyTuple_Pack(1, reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
    if (!bases)
        return Ref();
    // A real class, as the interpreter's own PyErr_NewException makes one.
    return Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "OOO", qualname.get(),
                                            bases.get(), ns.get()));
}

bool init_common_state(CommonState& common, PyObject* module, const char* method_type_name) {
    // release() hands the reference to the state; a later failure here leaves it stored there.
    common.method_type = make_method_type(method_type_name).release();
    if (!common.method_type)
        return false;
    Ref types = Ref::steal(PyImport_ImportModule("types"));
    if (!types)
        return false;
    common.binder = PyObject_GetAttrString(types.get(), "MethodType");
    if (!common.binder)
        return false;
    common.module_name = PyModule_GetNameObject(module);
    return common.module_name != nullptr;
}

MethodContext method_context(const CommonState& common, PyObject* module, void* state) {
    return MethodContext{common.method_type, common.binder, module, common.module_name, state};
}

Ref import_from(const char* module, const char* name) {
    // A non-empty fromlist makes the import return the last module of a dotted path: "a.b" gives
    // a.b, where an empty one would give a.
    Ref fromlist = Ref::steal(Py_BuildValue("(s)", name));
    if (!fromlist)
        return Ref();
    Ref mod = Ref::steal(PyImport_ImportModuleLevel(module, nullptr, nullptr, fromlist.get(), 0));
    if (!mod)
        return Ref();
    Ref value = Ref::steal(PyObject_GetAttrString(mod.get(), name));
    // Only a missing attribute turns into ImportError; any other error from the lookup passes
    // through unchanged.
    if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name, module);
    }
    return value;
}

bool import_into(PyObject* module, const char* name) {
    Ref imported = Ref::steal(PyImport_ImportModule(name));
    return imported && set_module_attr(module, name, imported.get());
}

bool import_name_into(PyObject* module, const char* from, const char* name) {
    Ref value = import_from(from, name);
    return value && set_module_attr(module, name, value.get());
}

bool set_module_attr(PyObject* module, const char* name, PyObject* value) {
    return PyObject_SetAttrString(module, name, value) == 0;
}

bool intern(PyObject*& slot, const char* text) {
    // The old value is overwritten without being released, so `slot` must not own a reference yet.
    slot = PyUnicode_InternFromString(text);
    return slot != nullptr;
}

}  // namespace orlith
