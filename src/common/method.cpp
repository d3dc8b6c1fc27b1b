#include "method.h"
#include "pycall.h"

#include <cstddef>

namespace orlith {
namespace {

struct MethodObject {
    PyObject_HEAD
    const MethodSpec* spec;
    void* state;
    PyObject* module;
    PyObject* globals;  // borrowed: the module owns its dict
    PyObject* binder;
    PyObject* name;
    PyObject* qualname;
    PyObject* module_name;
    PyObject* doc;
    PyObject* annotations;
    PyObject* text_signature;
    PyObject* kwnames[kMaxParams];  // interned parameter names
};

MethodObject* as_method(PyObject* self) { return reinterpret_cast<MethodObject*>(self); }

const char* default_text(Default d) {
    switch (d) {
        case Default::False: return "False";
        case Default::True: return "True";
        case Default::None: return "None";
        case Default::Required: break;
    }
    return nullptr;
}

PyObject* default_object(Default d) {
    switch (d) {
        case Default::False: return Py_False;
        case Default::True: return Py_True;
        case Default::None: return Py_None;
        case Default::Required: break;
    }
    return nullptr;
}

// ---- argument errors, worded as the interpreter words them for functions

int required_count(const MethodSpec& spec) {
    int n = 0;
    for (int i = 0; i < spec.nparams; ++i)
        if (spec.params[i].fallback == Default::Required)
            ++n;
    return n;
}

void too_many_positional(MethodObject* m, Py_ssize_t given) {
    const MethodSpec& spec = *m->spec;
    int required = required_count(spec);
    const char* were = given == 1 ? "was" : "were";
    if (required == spec.nparams)
        PyErr_Format(PyExc_TypeError, "%U() takes %d positional argument%s but %zd %s given", m->qualname,
                     spec.nparams, spec.nparams == 1 ? "" : "s", given, were);
    else
        PyErr_Format(PyExc_TypeError, "%U() takes from %d to %d positional arguments but %zd %s given",
                     m->qualname, required, spec.nparams, given, were);
}

void missing_arguments(MethodObject* m, PyObject* const* argv) {
    Ref names = Ref::steal(PyList_New(0));
    if (!names)
        return;
    for (int i = 0; i < m->spec->nparams; ++i) {
        if (argv[i])
            continue;
        Ref quoted = Ref::steal(PyUnicode_FromFormat("'%U'", m->kwnames[i]));
        if (!quoted || PyList_Append(names.get(), quoted.get()) < 0)
            return;
    }
    Py_ssize_t n = PyList_Size(names.get());
    Ref listed;
    if (n == 1) {
        listed = Ref::borrow(PyList_GetItem(names.get(), 0));
    } else if (n == 2) {
        listed = Ref::steal(PyUnicode_FromFormat("%U and %U", PyList_GetItem(names.get(), 0),
                                                 PyList_GetItem(names.get(), 1)));
    } else {
        Ref head = Ref::steal(PyList_GetSlice(names.get(), 0, n - 1));
        Ref sep = Ref::steal(PyUnicode_FromString(", "));
        if (!head || !sep)
            return;
        Ref joined = Ref::steal(PyUnicode_Join(sep.get(), head.get()));
        if (!joined)
            return;
        listed = Ref::steal(PyUnicode_FromFormat("%U, and %U", joined.get(), PyList_GetItem(names.get(), n - 1)));
    }
    if (!listed)
        return;
    PyErr_Format(PyExc_TypeError, "%U() missing %zd required positional argument%s: %U", m->qualname, n,
                 n == 1 ? "" : "s", listed.get());
}

int keyword_index(MethodObject* m, PyObject* key) {
    int n = m->spec->nparams;
    for (int i = 0; i < n; ++i)
        if (m->kwnames[i] == key)
            return i;
    for (int i = 0; i < n; ++i)
        if (PyUnicode_Compare(m->kwnames[i], key) == 0)
            return i;
    return -1;
}

bool parse_arguments(MethodObject* m, PyObject* args, PyObject* kwargs, PyObject** argv) {
    const MethodSpec& spec = *m->spec;
    Py_ssize_t npos = PyTuple_Size(args);
    if (npos < 0)
        return false;
    if (npos > spec.nparams) {
        too_many_positional(m, npos);
        return false;
    }
    for (int i = 0; i < spec.nparams; ++i)
        argv[i] = i < npos ? PyTuple_GetItem(args, i) : nullptr;
    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", m->qualname);
                return false;
            }
            int i = keyword_index(m, key);
            if (i < 0) {
                PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%U'", m->qualname, key);
                return false;
            }
            if (argv[i]) {
                PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%U'", m->qualname, key);
                return false;
            }
            argv[i] = value;
        }
    }
    bool missing = false;
    for (int i = 0; i < spec.nparams; ++i) {
        if (argv[i])
            continue;
        argv[i] = default_object(spec.params[i].fallback);
        if (!argv[i])
            missing = true;
    }
    if (missing) {
        missing_arguments(m, argv);
        return false;
    }
    return true;
}

// ---- slots

bool still_loaded(MethodObject* m) {
    if (!m->module || !static_cast<CommonState*>(m->state)->method_type) {
        // A collected reference cycle (or the interpreter's shutdown) cleared
        // this function or its module while someone still held on to it.
        PyErr_SetString(PyExc_RuntimeError, "the module of this function has been unloaded");
        return false;
    }
    return true;
}

PyObject* method_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    MethodObject* m = as_method(self);
    if (!still_loaded(m))
        return nullptr;
    PyObject* argv[kMaxParams];
    if (!parse_arguments(m, args, kwargs, argv))
        return nullptr;
    return m->spec->body(Call{argv, m->state, m->globals, m->module});
}

// The lookup that call_own_method makes: while it runs, __get__ on `obj` for
// a method named `name` hands back the method itself instead of binding it,
// and says so in `hit`. The lookup runs Python code only in contrived cases
// (a key of the instance dict with a Python __eq__), and then may let other
// threads run: so the probe is per thread, and saved and restored around
// each lookup, which keeps nested lookups on one thread apart.
struct Probe {
    PyObject* obj;
    PyObject* name;
    PyObject* hit;
};
thread_local Probe probe = {nullptr, nullptr, nullptr};

PyObject* method_get(PyObject* self, PyObject* obj, PyObject*) {
    if (!obj || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    if (obj == probe.obj && as_method(self)->name == probe.name) {
        probe.obj = nullptr;
        probe.hit = self;
        Py_INCREF(self);
        return self;
    }
    return PyObject_CallFunctionObjArgs(as_method(self)->binder, self, obj, nullptr);
}

PyObject* method_repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_method(self)->qualname, self);
}

int method_traverse(PyObject* self, visitproc visit, void* arg) {
    MethodObject* m = as_method(self);
    Py_VISIT(m->module);
    Py_VISIT(m->binder);
    Py_VISIT(m->annotations);
    Py_VISIT(m->doc);
    Py_VISIT(m->module_name);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int method_clear(PyObject* self) {
    MethodObject* m = as_method(self);
    m->globals = nullptr;
    m->state = nullptr;
    Py_CLEAR(m->module);
    Py_CLEAR(m->binder);
    Py_CLEAR(m->annotations);
    Py_CLEAR(m->doc);
    Py_CLEAR(m->module_name);
    return 0;
}

void method_dealloc(PyObject* self) {
    MethodObject* m = as_method(self);
    PyObject_GC_UnTrack(self);
    method_clear(self);
    Py_CLEAR(m->name);
    Py_CLEAR(m->qualname);
    Py_CLEAR(m->text_signature);
    for (PyObject*& kw : m->kwnames)
        Py_CLEAR(kw);
    PyTypeObject* type = Py_TYPE(self);
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    Py_DECREF(type);  // instances of a heap type own a reference to it
}

PyMemberDef method_members[] = {
    {const_cast<char*>("__name__"), T_OBJECT, offsetof(MethodObject, name), READONLY, nullptr},
    {const_cast<char*>("__qualname__"), T_OBJECT, offsetof(MethodObject, qualname), READONLY, nullptr},
    {const_cast<char*>("__module__"), T_OBJECT, offsetof(MethodObject, module_name), 0, nullptr},
    {const_cast<char*>("__doc__"), T_OBJECT, offsetof(MethodObject, doc), 0, nullptr},
    {const_cast<char*>("__annotations__"), T_OBJECT, offsetof(MethodObject, annotations), 0, nullptr},
    {const_cast<char*>("__text_signature__"), T_OBJECT, offsetof(MethodObject, text_signature), READONLY,
     nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot method_slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(method_call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(method_get)},
    {Py_tp_repr, reinterpret_cast<void*>(method_repr)},
    {Py_tp_traverse, reinterpret_cast<void*>(method_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(method_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(method_dealloc)},
    {Py_tp_members, method_members},
    {0, nullptr},
};

// The doc line ("Rulebroker.invoke(self, bus_name, is_session_bus=False)")
// or the text signature ("(self, bus_name, is_session_bus=False)").
Ref signature_text(const MethodSpec& spec, PyObject* qualname, bool for_doc) {
    Ref pieces = Ref::steal(PyList_New(0));
    if (!pieces)
        return Ref();
    auto add = [&](Ref piece) { return piece && PyList_Append(pieces.get(), piece.get()) == 0; };
    if (for_doc && !add(Ref::borrow(qualname)))
        return Ref();
    if (!add(Ref::steal(PyUnicode_FromString("("))))
        return Ref();
    for (int i = 0; i < spec.nparams; ++i) {
        const Param& p = spec.params[i];
        if (i > 0 && !add(Ref::steal(PyUnicode_FromString(", "))))
            return Ref();
        Ref text = (for_doc && p.annotation)
                       ? Ref::steal(PyUnicode_FromFormat("%s %s: %s", p.annotation, p.name, p.doc_type))
                       : Ref::steal(PyUnicode_FromString(p.name));
        if (!add(std::move(text)))
            return Ref();
        if (const char* d = default_text(p.fallback))
            if (!add(Ref::steal(PyUnicode_FromFormat("=%s", d))))
                return Ref();
    }
    if (!add(Ref::steal(PyUnicode_FromString(")"))))
        return Ref();
    Ref empty = Ref::steal(PyUnicode_FromString(""));
    if (!empty)
        return Ref();
    return Ref::steal(PyUnicode_Join(empty.get(), pieces.get()));
}

Ref annotations_of(const MethodSpec& spec) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict)
        return Ref();
    for (int i = 0; i < spec.nparams; ++i) {
        const Param& p = spec.params[i];
        if (!p.annotation)
            continue;
        Ref value = Ref::steal(PyUnicode_FromString(p.annotation));
        if (!value || PyDict_SetItemString(dict.get(), p.name, value.get()) < 0)
            return Ref();
    }
    return dict;
}

// A zeroed method object, owning a reference to its type.
Ref allocate(PyTypeObject* type) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    return Ref::steal(alloc(type, 0));
}

// `method(self, *args)` without an argument tuple; defaults are filled in, and
// a call the parser would refuse goes to it for its TypeError.
PyObject* call_body(MethodObject* m, PyObject* self, std::initializer_list<PyObject*> args) {
    const MethodSpec& spec = *m->spec;
    int given = 1 + static_cast<int>(args.size());
    if (!still_loaded(m))
        return nullptr;
    PyObject* argv[kMaxParams];
    argv[0] = self;
    int i = 1;
    for (PyObject* arg : args)
        if (i < spec.nparams)
            argv[i++] = arg;
    for (; i < spec.nparams; ++i) {
        argv[i] = default_object(spec.params[i].fallback);
        if (!argv[i])
            break;
    }
    if (given > spec.nparams || i < spec.nparams) {
        Ref tuple = Ref::steal(PyTuple_New(given));
        if (!tuple)
            return nullptr;
        Py_INCREF(self);
        PyTuple_SetItem(tuple.get(), 0, self);  // steals the new reference
        Py_ssize_t at = 1;
        for (PyObject* arg : args) {
            Py_INCREF(arg);
            PyTuple_SetItem(tuple.get(), at++, arg);  // steals the new reference
        }
        return method_call(reinterpret_cast<PyObject*>(m), tuple.get(), nullptr);
    }
    return spec.body(Call{argv, m->state, m->globals, m->module});
}

}  // namespace

PyObject* call_own_method(PyObject* obj, PyObject* cls, PyObject* name, std::initializer_list<PyObject*> args) {
    PyTypeObject* type = Py_TYPE(obj);
    if (type == reinterpret_cast<PyTypeObject*>(cls) &&
        PyType_GetSlot(type, Py_tp_getattro) == reinterpret_cast<void*>(PyObject_GenericGetAttr)) {
        // The generic lookup on exactly our class runs no Python code when the
        // class still holds our method under `name` (a non-data descriptor,
        // found first in the MRO (class, object)): it either takes an
        // instance attribute of that name or asks our __get__, which the probe
        // turns into a hit. Whatever else it finds is called as found.
        Probe saved = probe;
        probe = Probe{obj, name, nullptr};
        Ref attr = Ref::steal(PyObject_GenericGetAttr(obj, name));
        PyObject* hit = probe.hit;
        probe = saved;
        if (!attr)
            return nullptr;
        if (attr.get() == hit)
            return call_body(as_method(hit), obj, args);
        return call_with(attr.get(), args);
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

Ref make_method_type(const char* name) {
    // METHOD_DESCRIPTOR lets `obj.method(...)` call straight through without
    // making a bound method first, as the interpreter does for its functions.
    PyType_Spec spec = {name, sizeof(MethodObject), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_METHOD_DESCRIPTOR, method_slots};
    return Ref::steal(PyType_FromSpec(&spec));
}

Ref make_method(const MethodContext& ctx, const MethodSpec& spec, PyObject* qualname_prefix) {
    Ref self = allocate(reinterpret_cast<PyTypeObject*>(ctx.type));
    if (!self)
        return Ref();
    MethodObject* m = as_method(self.get());
    m->spec = &spec;
    m->state = ctx.state;
    m->globals = PyModule_GetDict(ctx.module);
    Py_INCREF(ctx.module);
    m->module = ctx.module;
    Py_INCREF(ctx.binder);
    m->binder = ctx.binder;
    Py_INCREF(ctx.module_name);
    m->module_name = ctx.module_name;
    m->name = PyUnicode_InternFromString(spec.name);
    if (!m->name)
        return Ref();
    m->qualname = qualname_prefix ? PyUnicode_FromFormat("%U%s", qualname_prefix, spec.name)
                                  : PyUnicode_FromString(spec.name);
    if (!m->qualname)
        return Ref();
    for (int i = 0; i < spec.nparams; ++i) {
        m->kwnames[i] = PyUnicode_InternFromString(spec.params[i].name);
        if (!m->kwnames[i])
            return Ref();
    }
    m->doc = signature_text(spec, m->qualname, true).release();
    m->text_signature = signature_text(spec, m->qualname, false).release();
    m->annotations = annotations_of(spec).release();
    if (!m->doc || !m->text_signature || !m->annotations)
        return Ref();
    return self;
}

Ref copy_method(PyObject* prototype) {
    MethodObject* p = as_method(prototype);
    Ref self = allocate(Py_TYPE(prototype));
    if (!self)
        return Ref();
    MethodObject* m = as_method(self.get());
    m->spec = p->spec;
    m->state = p->state;
    m->globals = p->globals;
    PyObject** shared[] = {&m->module, &m->binder, &m->name, &m->qualname, &m->module_name, &m->doc,
                           &m->text_signature};
    PyObject* const from[] = {p->module, p->binder, p->name, p->qualname, p->module_name, p->doc,
                              p->text_signature};
    for (size_t i = 0; i < sizeof(from) / sizeof(from[0]); ++i) {
        Py_XINCREF(from[i]);
        *shared[i] = from[i];
    }
    for (int i = 0; i < p->spec->nparams; ++i) {
        Py_INCREF(p->kwnames[i]);
        m->kwnames[i] = p->kwnames[i];
    }
    m->annotations = p->annotations ? PyDict_Copy(p->annotations) : PyDict_New();
    if (!m->annotations)
        return Ref();
    return self;
}

}  // namespace orlith
