// The function type: its slots, and making function objects.
#include "function.h"

#include <cstring>

#include "arguments.h"
#include "function_attributes.h"
#include "interpreter.h"
#include "module_state.h"
#include "recursion.h"
#include "signature.h"
#include "vectorcall.h"

namespace orlith {
namespace {

PyObject* function_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    const FunctionObject* f = as_function(self);
    if (!still_loaded(f))
        return nullptr;
    Arguments argv(f->row->nparams);
    if (!bind_tuple(f, args, kwargs, argv))
        return nullptr;
    // Before 3.12 the interpreter counts a call that comes through here, but
    // does not look at the stack; from 3.12 it calls the vectorcall entry,
    // and only a slot wrapper (`f.__call__`) comes through here, uncounted.
    if (vectorcall_promised())
        return in_body([&] { return run_bound(f, argv); });
    return stack_has_room() ? run_bound(f, argv) : nullptr;
}

PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    const FunctionObject* f = as_function(self);
    if (!still_loaded(f))
        return nullptr;
    Arguments argv(f->row->nparams);
    auto npos = static_cast<Py_ssize_t>(nargsf & ~kArgumentsOffset);
    if (!bind_vector(f, args, npos, kwnames, argv))
        return nullptr;
    // The interpreter counts a call through tp_call, not one through here.
    return in_body([&] { return run_bound(f, argv); });
}

PyObject* function_get(PyObject* self, PyObject* obj, PyObject*) {
    if (!obj || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return call_function(as_function(self)->binder, self, obj);
}

PyObject* function_repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

int function_traverse(PyObject* self, visitproc visit, void* arg) {
    FunctionObject* f = as_function(self);
    Py_VISIT(f->module);
    Py_VISIT(f->binder);
    Py_VISIT(f->annotations);
    Py_VISIT(f->doc);
    Py_VISIT(f->module_name);
    Py_VISIT(f->dict);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int function_clear(PyObject* self) {
    FunctionObject* f = as_function(self);
    f->globals = nullptr;
    f->builtins = nullptr;
    f->state = nullptr;
    Py_CLEAR(f->module);
    Py_CLEAR(f->binder);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->module_name);
    Py_CLEAR(f->dict);
    return 0;
}

void function_dealloc(PyObject* self) {
    FunctionObject* f = as_function(self);
    PyObject_GC_UnTrack(self);
    if (f->weakrefs)
        PyObject_ClearWeakRefs(self);
    function_clear(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->code);
    for (PyObject*& kw : f->kwnames)
        Py_CLEAR(kw);
    PyTypeObject* type = Py_TYPE(self);
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    Py_DECREF(type);  // instances of a heap type own a reference to it
}

// Function objects come only from their rows: the type, as the interpreter
// has it for a type without a constructor, refuses to make one (object's
// __new__, inherited otherwise, would make one without a row, which crashes
// at its first use).
PyObject* function_new(PyTypeObject* type, PyObject*, PyObject*) {
    // The type's full name, which the limited API gives only in its repr,
    // "<class 'NAME'>" (its __module__ is the instances' member from 3.9).
    Ref repr = Ref::steal(PyObject_Repr(reinterpret_cast<PyObject*>(type)));
    Py_ssize_t length = repr ? PyUnicode_GetLength(repr.get()) : -1;
    Ref name = length > 10 ? Ref::steal(PyUnicode_Substring(repr.get(), 8, length - 2)) : Ref();
    if (name)
        PyErr_Format(PyExc_TypeError, "cannot create '%U' instances", name.get());
    else if (!PyErr_Occurred())
        PyErr_SetString(PyExc_TypeError, "cannot create function instances");
    return nullptr;
}

PyType_Slot function_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(function_new)},
    {Py_tp_call, reinterpret_cast<void*>(function_call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(function_get)},
    {Py_tp_repr, reinterpret_cast<void*>(function_repr)},
    {Py_tp_traverse, reinterpret_cast<void*>(function_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(function_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(function_dealloc)},
    {Py_tp_members, nullptr},  // chosen by the running version
    {Py_tp_getset, function_getset},
    {Py_tp_methods, function_methods},
    {0, nullptr},
};

// Type flags beyond the 3.8 headers, switched on by the running version
// where the stable ABI promises them:
// - IMMUTABLETYPE (3.10): 3.11 specialises `obj.method(...)` only for an
//   immutable descriptor type.
// - HAVE_VECTORCALL (3.12): calls come in as an argument array, without the
//   tuple and the dict.
// 3.9 to 3.11 read the same vectorcall bit and member, but the stable ABI
// does not promise them there, and a binary that must keep loading on every
// later release of those versions takes no more than the promise.
constexpr unsigned long kImmutableType = 1UL << 8;
constexpr unsigned long kHaveVectorcall = 1UL << 11;

// A zeroed function object, owning a reference to its type.
Ref allocate(PyTypeObject* type) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    Ref self = Ref::steal(alloc(type, 0));
    if (self && vectorcall_promised())
        as_function(self.get())->vectorcall = function_vectorcall;
    return self;
}

template <class T>
T* held(T* p) {
    Py_XINCREF(p);
    return p;
}

// 3.8's PyType_FromSpec ignores the offset members, but a type inherits the
// offsets of the instance dict and of the weak reference list from its base
// (documented for tp_dictoffset and tp_weaklistoffset alike), and a class
// made by type() keeps both right after the object's head, as
// FunctionObject does: there the function type gets them from such a class.
// Its offsets are read from the class itself, never assumed.
Ref base_with_attributes(const char* function_type_name) {
    // In the function type's module, as "function_attributes".
    const char* dot = std::strrchr(function_type_name, '.');
    Ref module = Ref::steal(dot ? PyUnicode_FromStringAndSize(function_type_name, dot - function_type_name)
                                : PyUnicode_FromString("builtins"));
    Ref bases = Ref::steal(PyTuple_Pack(1, reinterpret_cast<PyObject*>(&PyBaseObject_Type)));
    Ref ns = Ref::steal(PyDict_New());
    if (!module || !bases || !ns || PyDict_SetItemString(ns.get(), "__module__", module.get()) < 0)
        return Ref();
    Ref base = Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "sOO",
                                                "function_attributes", bases.get(), ns.get()));
    if (!base)
        return Ref();
    struct {
        const char* name;
        size_t offset;
    } expected[] = {{"__dictoffset__", offsetof(FunctionObject, dict)},
                    {"__weakrefoffset__", offsetof(FunctionObject, weakrefs)}};
    for (const auto& each : expected) {
        Ref offset = Ref::steal(PyObject_GetAttrString(base.get(), each.name));
        if (!offset)
            return Ref();
        Py_ssize_t value = PyLong_AsSsize_t(offset.get());
        if (value == -1 && PyErr_Occurred())
            return Ref();
        if (value != static_cast<Py_ssize_t>(each.offset)) {
            PyErr_Format(PyExc_SystemError, "a class made by type() has %s %zd, not %zu", each.name, value,
                         each.offset);
            return Ref();
        }
    }
    return base;
}

}  // namespace

Ref make_function_type(const char* name) {
    // METHOD_DESCRIPTOR lets `obj.method(...)` call straight through without
    // making a bound method first, as the interpreter does for its functions.
    unsigned long flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_METHOD_DESCRIPTOR;
    if (interpreter_minor() >= 10)
        flags |= kImmutableType;
    bool vectorcall = vectorcall_promised();
    if (vectorcall)
        flags |= kHaveVectorcall;
    bool offset_members = interpreter_minor() >= 9;
    constexpr size_t kSlots = sizeof(function_slots) / sizeof(function_slots[0]);
    PyType_Slot slots[kSlots + 2];  // room for those of 3.8 alone
    PyType_Slot* slot = slots;
    for (size_t i = 0; i + 1 < kSlots; ++i) {
        *slot = function_slots[i];
        if (slot->slot == Py_tp_members)
            slot->pfunc = function_members();
        ++slot;
    }
    if (!add_attribute_slots_of_3_8(slot))
        return Ref();
    *slot = PyType_Slot{0, nullptr};
    PyType_Spec spec = {name, sizeof(FunctionObject), 0, static_cast<unsigned int>(flags), slots};
    if (offset_members)
        return Ref::steal(PyType_FromSpec(&spec));
    Ref base = base_with_attributes(name);
    if (!base)
        return Ref();
    Ref bases = tuple_of({base.get()});
    if (!bases)
        return Ref();
    return Ref::steal(PyType_FromSpecWithBases(&spec, bases.get()));
}

Ref make_function(PyObject* module, const FunctionRow& row, PyObject* qualname_prefix) {
    auto* common = static_cast<CommonState*>(PyModule_GetState(module));
    if (!common)
        return Ref();
    Ref self = allocate(reinterpret_cast<PyTypeObject*>(common->function_type));
    if (!self)
        return Ref();
    FunctionObject* f = as_function(self.get());
    f->row = &row;
    f->state = common;
    f->globals = PyModule_GetDict(module);
    f->builtins = common->builtins;
    f->module = held(module);
    f->binder = held(common->binder);
    f->module_name = held(common->module_name);
    f->name = PyUnicode_InternFromString(row.name);
    if (!f->name)
        return Ref();
    f->qualname = qualname_prefix ? PyUnicode_FromFormat("%U%s", qualname_prefix, row.name)
                                  : PyUnicode_FromString(row.name);
    if (!f->qualname)
        return Ref();
    for (int i = 0; i < row.nparams; ++i) {
        f->kwnames[i] = PyUnicode_InternFromString(row.params[i].name);
        if (!f->kwnames[i])
            return Ref();
    }
    f->doc = doc_line(row, f->qualname).release();
    f->code = code_of(row, f->kwnames, f->qualname, common->code_template).release();
    f->annotations = annotations_of(row).release();
    if (!f->doc || !f->code || !f->annotations)
        return Ref();
    return self;
}

Ref copy_function(PyObject* prototype) {
    const FunctionObject* p = as_function(prototype);
    Ref self = allocate(Py_TYPE(prototype));
    if (!self)
        return Ref();
    FunctionObject* f = as_function(self.get());
    f->row = p->row;
    f->state = p->state;
    f->globals = p->globals;
    f->builtins = p->builtins;
    f->module = held(p->module);
    f->binder = held(p->binder);
    f->name = held(p->name);
    f->qualname = held(p->qualname);
    f->module_name = held(p->module_name);
    f->doc = held(p->doc);
    f->code = held(p->code);
    for (int i = 0; i < p->row->nparams; ++i)
        f->kwnames[i] = held(p->kwnames[i]);
    f->annotations = p->annotations ? PyDict_Copy(p->annotations) : PyDict_New();
    if (!f->annotations)
        return Ref();
    return self;
}

}  // namespace orlith
