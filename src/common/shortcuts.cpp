#include "shortcuts.h"

#include "arguments.h"
#include "literals.h"
#include "names.h"
#include "recursion.h"

namespace orlith {
namespace {

// The class's own entry for `name`, as the lookup on an instance of exactly
// `cls` finds it first (its MRO is (cls, object)), when that entry is one of
// our functions; empty, with no error, otherwise. On a class whose metaclass
// is `type`, the generic lookup reads the class's own dict and calls no
// __get__, since `type` defines none of our method names.
Ref own_function_entry(PyObject* cls, PyObject* name, PyObject* function_type) {
    if (Py_TYPE(cls) != &PyType_Type)
        return Ref();
    Ref entry = Ref::steal(PyObject_GenericGetAttr(cls, name));
    if (!entry) {
        PyErr_Clear();
        return Ref();
    }
    return reinterpret_cast<PyObject*>(Py_TYPE(entry.get())) == function_type ? std::move(entry) : Ref();
}

// `function(self, *args)` without a tuple, bound as any call is: a surplus
// or a missing argument gets the interpreter's TypeError.
PyObject* call_body(const FunctionObject* f, PyObject* self, std::initializer_list<PyObject*> args) {
    if (!still_loaded(f))
        return nullptr;
    int nparams = f->row->nparams;
    auto given = static_cast<Py_ssize_t>(1 + args.size());
    Arguments argv(nparams);
    argv.place(0, self);
    int i = 1;
    for (PyObject* arg : args)
        if (i < nparams)
            argv.place(i++, arg);  // the caller's own references, held for the call
    if (!finish_binding(f, given, argv))
        return nullptr;
    // One body entering another in C: counted, since no call of the
    // interpreter's is in between.
    return in_body([&] { return run_bound(f, argv); });
}

PyObject* dict_name = nullptr;  // "__dict__" (interned_once)

}  // namespace

PyObject* call_own_method(const Call& call, PyObject* obj, PyObject* cls, PyObject* name,
                          std::initializer_list<PyObject*> args) {
    // What the interpreter's lookup on `obj` does, in its order, minus the
    // bound method: the class's entry first (held from here on, as the
    // interpreter holds it), then the instance dict, which wins. Only the
    // dict lookup can run Python code (a key with its own __eq__), and that
    // code sees the ordinary lookup, as it would in Python.
    PyTypeObject* type = Py_TYPE(obj);
    if (type == reinterpret_cast<PyTypeObject*>(cls) &&
        PyType_GetSlot(type, Py_tp_getattro) == reinterpret_cast<void*>(PyObject_GenericGetAttr)) {
        PyObject* function_type = static_cast<const CommonState*>(call.state)->function_type;
        if (Ref function = own_function_entry(cls, name, function_type)) {
            if (!interned_once(dict_name, "__dict__"))
                return nullptr;
            Ref dict = Ref::steal(PyObject_GenericGetAttr(obj, dict_name));
            if (!dict)
                return nullptr;
            Ref shadow = Ref::borrow(PyDict_GetItemWithError(dict.get(), name));
            if (shadow)
                return call_with(shadow.get(), args);
            if (PyErr_Occurred())
                return nullptr;
            return call_body(as_function(function.get()), obj, args);
        }
    }
    Ref attr = Ref::steal(PyObject_GetAttr(obj, name));
    if (!attr)
        return nullptr;
    return call_with(attr.get(), args);
}

PyObject* call_with(PyObject* callable, std::initializer_list<PyObject*> args) {
    Ref tuple = tuple_of(args);
    if (!tuple)
        return nullptr;
    return PyObject_Call(callable, tuple.get(), nullptr);
}

Ref remembered_join(PyObject** values_memo, PyObject** text_memo, PyObject* pieces, PyObject* const* values,
                    size_t count) {
    bool all_text = true, same = *text_memo != nullptr;
    for (size_t i = 0; i < count && all_text; ++i) {
        all_text = PyUnicode_CheckExact(values[i]);
        same = same && values_memo[i] == values[i];
    }
    if (all_text && same)
        return Ref::borrow(*text_memo);
    Ref text = join_message(pieces, values, count);
    if (!text || !all_text)
        return text;
    // Dropping the old values and text frees at most str objects: no code runs.
    for (size_t i = 0; i < count; ++i) {
        Ref old = Ref::steal(values_memo[i]);
        values_memo[i] = Ref::borrow(values[i]).release();
    }
    Ref old = Ref::steal(*text_memo);
    *text_memo = Ref::borrow(text.get()).release();
    return text;
}

}  // namespace orlith
