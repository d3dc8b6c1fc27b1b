#include "shortcuts.h"

#include <algorithm>

#include "arguments.h"
#include "interpreter.h"
#include "literals.h"
#include "recursion.h"
#include "vectorcall.h"

namespace orlith {
namespace {

// The class's own entry for `name`, as the lookup on an instance of exactly
// the class finds it first (its MRO is (cls, object)), when that entry is
// one of our functions; empty, with no error, otherwise. On a class whose
// metaclass is `type`, the generic lookup reads the class's own dict and
// calls no __get__, since `type` defines none of our method names.
Ref own_function_entry(const OwnClass& own, PyObject* name, PyObject* function_type) {
    if (Py_TYPE(own.cls) != &PyType_Type || !own.dict)
        return Ref();
    Ref entry = Ref::borrow(PyDict_GetItemWithError(own.dict, name));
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

// PyObject_GenericGetDict, stable from 3.10 (linked weakly): the instance
// dict where the interpreter manages it, made if there is none yet, as
// reading `obj.__dict__` makes it.
extern "C" PyObject* orlith_interpreter_generic_get_dict(PyObject* obj, void* context)
    __asm__("PyObject_GenericGetDict") __attribute__((weak));

// The instance dict of `obj`, an instance of exactly `own.cls`; empty with
// no error where it has none yet (at an offset, nothing makes one).
Ref instance_dict(const OwnClass& own, PyObject* obj) {
    if (own.dict_offset > 0)
        return Ref::borrow(*reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + own.dict_offset));
    return Ref::steal(orlith_interpreter_generic_get_dict(obj, nullptr));
}

Py_ssize_t dict_offset_of(PyObject* type) {
    Ref offset = Ref::steal(PyObject_GetAttrString(type, "__dictoffset__"));
    return offset ? PyLong_AsSsize_t(offset.get()) : -1;
}

}  // namespace

bool know_class(OwnClass& own, PyObject* cls) {
    own.cls = Ref::borrow(cls).release();
    own.dict = nullptr;
    own.dict_offset = 0;
    if (chosen_method_call())
        return true;
    own.dict_offset = dict_offset_of(cls);
    if (own.dict_offset == -1 && PyErr_Occurred())
        return false;
    Py_ssize_t type_dict = dict_offset_of(reinterpret_cast<PyObject*>(&PyType_Type));
    if (type_dict == -1 && PyErr_Occurred())
        return false;
    // Without a way to the instance dict, or to the class's (the slot the
    // generic lookup on a class reads), every call on self takes the
    // generic lookup.
    bool reachable = own.dict_offset > 0 || (interpreter_minor() >= 10 && orlith_interpreter_generic_get_dict);
    if (reachable && type_dict > 0)
        own.dict = Ref::borrow(*reinterpret_cast<PyObject**>(reinterpret_cast<char*>(cls) + type_dict)).release();
    return true;
}

PyObject* call_own_method(const Call& call, PyObject* obj, const OwnClass& own, PyObject* name,
                          std::initializer_list<PyObject*> args) {
    if (Vectorcall method = chosen_method_call(); chosen(method) && args.size() < kMaxParams) {
        PyObject* argv[kMaxParams];
        argv[0] = obj;
        std::copy(args.begin(), args.end(), argv + 1);
        return method(name, argv, (1 + args.size()) | kArgumentsOffset, nullptr);
    }
    // What the interpreter's lookup on `obj` does, in its order, minus the
    // bound method: the class's entry first (held from here on, as the
    // interpreter holds it), then the instance dict, which wins. Only the
    // dict lookup can run Python code (a key with its own __eq__), and that
    // code sees the ordinary lookup, as it would in Python.
    PyTypeObject* type = Py_TYPE(obj);
    if (type == reinterpret_cast<PyTypeObject*>(own.cls) &&
        PyType_GetSlot(type, Py_tp_getattro) == reinterpret_cast<void*>(PyObject_GenericGetAttr)) {
        PyObject* function_type = static_cast<const CommonState*>(call.state)->function_type;
        if (Ref function = own_function_entry(own, name, function_type)) {
            Ref dict = instance_dict(own, obj);
            if (!dict && PyErr_Occurred())
                return nullptr;
            Ref shadow = dict ? Ref::borrow(PyDict_GetItemWithError(dict.get(), name)) : Ref();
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
    if (Vectorcall call = chosen_call(); chosen(call))
        return call(callable, args.begin(), args.size(), nullptr);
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
