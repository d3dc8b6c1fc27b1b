#include "method.h"
#include "interpreter.h"
#include "pycall.h"
#include "suggestion.h"

#include <cstddef>

namespace orlith {
namespace {

struct MethodObject {
    PyObject_HEAD
    const MethodSpec* spec;
    void* state;
    PyObject* module;
    PyObject* globals;   // borrowed: the module owns its dict
    PyObject* builtins;  // borrowed: the module's state owns it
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

// The arguments of one call, valid for as long as the body runs. Positional
// ones live in the caller's tuple, which cannot change and which the caller
// holds for the whole call; defaults are the interpreter's own constants.
// Keyword values are held here: on 3.8 a caller's **dict reaches the method
// itself, uncopied, and whatever the body runs (a __hash__, a __bool__, a
// __format__) may empty it.
class Arguments {
public:
    explicit Arguments(int count) : count_(count) {
        for (int i = 0; i < count_; ++i)
            items_[i] = nullptr;
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    ~Arguments() {
        for (int i = 0; held_ && i < count_; ++i)
            if (held_ & (1u << i))
                Py_DECREF(items_[i]);
    }
    // A value whose owner keeps it alive for the whole call.
    void place(int i, PyObject* value) { items_[i] = value; }
    // A value that only a mutable container of the caller's holds.
    void hold(int i, PyObject* value) {
        Py_INCREF(value);
        items_[i] = value;
        held_ |= 1u << i;
    }
    PyObject* operator[](int i) const { return items_[i]; }
    PyObject* const* data() const { return items_; }

private:
    static_assert(kMaxParams <= 16, "held_ has a bit per parameter");
    int count_;
    unsigned held_ = 0;
    PyObject* items_[kMaxParams];
};

// ---- argument errors, worded as the running interpreter words them for a
// Python function: the code's bare name before 3.10, the qualified name after.

PyObject* shown_name(MethodObject* m) { return interpreter_minor() >= 10 ? m->qualname : m->name; }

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
        PyErr_Format(PyExc_TypeError, "%U() takes %d positional argument%s but %zd %s given", shown_name(m),
                     spec.nparams, spec.nparams == 1 ? "" : "s", given, were);
    else
        PyErr_Format(PyExc_TypeError, "%U() takes from %d to %d positional arguments but %zd %s given",
                     shown_name(m), required, spec.nparams, given, were);
}

void missing_arguments(MethodObject* m, const Arguments& argv) {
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
    PyErr_Format(PyExc_TypeError, "%U() missing %zd required positional argument%s: %U", shown_name(m), n,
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

bool all_keys_are_text(PyObject* kwargs) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value))
        if (!PyUnicode_Check(key))
            return false;
    return true;
}

enum class KeywordFault { NotText, Unexpected, Repeated };

// From 3.9 the interpreter refuses a dict with any key that is not a str
// before it looks at the arguments; 3.8 meets the keys in order.
bool keyword_error(MethodObject* m, PyObject* kwargs, KeywordFault fault, PyObject* key) {
    if (fault == KeywordFault::NotText || (interpreter_minor() >= 9 && !all_keys_are_text(kwargs))) {
        if (interpreter_minor() >= 9)
            PyErr_SetString(PyExc_TypeError, "keywords must be strings");
        else
            PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", shown_name(m));
        return false;
    }
    // %S, as the interpreter writes it: a str subclass's __str__ may run, so
    // the key is held, not borrowed from a dict that code could empty.
    Ref held = Ref::borrow(key);
    if (fault == KeywordFault::Repeated) {
        PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'", shown_name(m), held.get());
        return false;
    }
    Ref hint = interpreter_minor() >= 13 ? closest_name(m->kwnames, m->spec->nparams, held.get()) : Ref();
    if (PyErr_Occurred())
        PyErr_Clear();  // the interpreter gives up the hint on any failure
    if (hint)
        PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'. Did you mean '%S'?",
                     shown_name(m), held.get(), hint.get());
    else
        PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", shown_name(m), held.get());
    return false;
}

inline bool fill_defaults(MethodObject* m, Arguments& argv) {
    const MethodSpec& spec = *m->spec;
    bool missing = false;
    for (int i = 0; i < spec.nparams; ++i) {
        if (argv[i])
            continue;
        if (PyObject* fallback = default_object(spec.params[i].fallback))
            argv.place(i, fallback);
        else
            missing = true;
    }
    if (missing) {
        missing_arguments(m, argv);
        return false;
    }
    return true;
}

// The interpreter's order: positional arguments are placed, then every
// keyword is checked, and only then is a surplus of positional arguments
// or a missing one reported.
bool parse_arguments(MethodObject* m, PyObject* args, PyObject* kwargs, Arguments& argv) {
    const MethodSpec& spec = *m->spec;
    Py_ssize_t npos = PyTuple_Size(args);
    if (npos < 0)
        return false;
    for (int i = 0; i < spec.nparams && i < npos; ++i)
        argv.place(i, PyTuple_GetItem(args, i));
    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            // Nothing in this loop runs Python code: the borrowed key and
            // value stay valid until the value is held.
            if (!PyUnicode_Check(key))
                return keyword_error(m, kwargs, KeywordFault::NotText, key);
            int i = keyword_index(m, key);
            if (i < 0)
                return keyword_error(m, kwargs, KeywordFault::Unexpected, key);
            if (argv[i])
                return keyword_error(m, kwargs, KeywordFault::Repeated, key);
            argv.hold(i, value);
        }
    }
    if (npos > spec.nparams) {
        too_many_positional(m, npos);
        return false;
    }
    return fill_defaults(m, argv);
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

PyObject* run_body(MethodObject* m, const Arguments& argv) {
    return m->spec->body(Call{argv.data(), m->state, m->globals, m->builtins, m->module});
}

PyObject* method_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    MethodObject* m = as_method(self);
    if (!still_loaded(m))
        return nullptr;
    Arguments argv(m->spec->nparams);
    if (!parse_arguments(m, args, kwargs, argv))
        return nullptr;
    return run_body(m, argv);
}

PyObject* method_get(PyObject* self, PyObject* obj, PyObject*) {
    if (!obj || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyObject_CallFunctionObjArgs(as_method(self)->binder, self, obj, nullptr);
}

// inspect.signature() reads the annotations from here: a text signature
// cannot carry them. Made from the parameters and the current
// __annotations__ on each read, as inspect reads a function's.
PyObject* method_signature(PyObject* self, void*) {
    MethodObject* m = as_method(self);
    const MethodSpec& spec = *m->spec;
    Ref inspect = Ref::steal(PyImport_ImportModule("inspect"));
    if (!inspect)
        return nullptr;
    Ref parameter = Ref::steal(PyObject_GetAttrString(inspect.get(), "Parameter"));
    if (!parameter)
        return nullptr;
    Ref kind = Ref::steal(PyObject_GetAttrString(parameter.get(), "POSITIONAL_OR_KEYWORD"));
    Ref empty = Ref::steal(PyObject_GetAttrString(parameter.get(), "empty"));
    Ref parameters = Ref::steal(PyList_New(0));
    if (!kind || !empty || !parameters)
        return nullptr;
    Ref annotations = Ref::borrow(m->annotations);
    for (int i = 0; i < spec.nparams; ++i) {
        PyObject* fallback = default_object(spec.params[i].fallback);
        Ref annotation;
        if (annotations && PyDict_Check(annotations.get())) {
            annotation = Ref::borrow(PyDict_GetItemWithError(annotations.get(), m->kwnames[i]));
            if (!annotation && PyErr_Occurred())
                return nullptr;
        }
        Ref args = tuple_of({m->kwnames[i], kind.get()});
        Ref options = Ref::steal(PyDict_New());
        if (!args || !options ||
            PyDict_SetItemString(options.get(), "default", fallback ? fallback : empty.get()) < 0 ||
            PyDict_SetItemString(options.get(), "annotation", annotation ? annotation.get() : empty.get()) < 0)
            return nullptr;
        Ref made = Ref::steal(PyObject_Call(parameter.get(), args.get(), options.get()));
        if (!made || PyList_Append(parameters.get(), made.get()) < 0)
            return nullptr;
    }
    Ref signature = Ref::steal(PyObject_GetAttrString(inspect.get(), "Signature"));
    if (!signature)
        return nullptr;
    return PyObject_CallFunctionObjArgs(signature.get(), parameters.get(), nullptr);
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
    m->builtins = nullptr;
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

PyGetSetDef method_getset[] = {
    {const_cast<char*>("__signature__"), method_signature, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot method_slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(method_call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(method_get)},
    {Py_tp_repr, reinterpret_cast<void*>(method_repr)},
    {Py_tp_traverse, reinterpret_cast<void*>(method_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(method_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(method_dealloc)},
    {Py_tp_members, method_members},
    {Py_tp_getset, method_getset},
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
    if (!still_loaded(m))
        return nullptr;
    if (1 + static_cast<int>(args.size()) > spec.nparams) {
        Ref tuple = Ref::steal(PyTuple_New(1 + static_cast<Py_ssize_t>(args.size())));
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
    // The caller's own references, held for the call.
    Arguments argv(spec.nparams);
    argv.place(0, self);
    int i = 1;
    for (PyObject* arg : args)
        argv.place(i++, arg);
    if (!fill_defaults(m, argv))
        return nullptr;
    return run_body(m, argv);
}

bool is_method_object(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    return (PyType_GetFlags(type) & Py_TPFLAGS_HEAPTYPE) &&
           PyType_GetSlot(type, Py_tp_call) == reinterpret_cast<void*>(method_call);
}

// The class's own entry for `name`, as the lookup on an instance of exactly
// `cls` finds it first (its MRO is (cls, object)), when that entry is one of
// our method objects; empty, with no error, otherwise. On a class whose
// metaclass is `type`, the generic lookup reads the class's own dict and
// calls no __get__, since `type` defines none of our method names.
Ref own_method_entry(PyObject* cls, PyObject* name) {
    if (Py_TYPE(cls) != &PyType_Type)
        return Ref();
    Ref entry = Ref::steal(PyObject_GenericGetAttr(cls, name));
    if (!entry) {
        PyErr_Clear();
        return Ref();
    }
    return is_method_object(entry.get()) ? std::move(entry) : Ref();
}

PyObject* dict_name = nullptr;  // "__dict__", interned once and kept

}  // namespace

PyObject* call_own_method(PyObject* obj, PyObject* cls, PyObject* name, std::initializer_list<PyObject*> args) {
    // What the interpreter's lookup on `obj` does, in its order, minus the
    // bound method: the class's entry first (held from here on, as the
    // interpreter holds it), then the instance dict, which wins. Only the
    // dict lookup can run Python code (a key with its own __eq__), and that
    // code sees the ordinary lookup, as it would in Python.
    PyTypeObject* type = Py_TYPE(obj);
    if (type == reinterpret_cast<PyTypeObject*>(cls) &&
        PyType_GetSlot(type, Py_tp_getattro) == reinterpret_cast<void*>(PyObject_GenericGetAttr)) {
        if (Ref method = own_method_entry(cls, name)) {
            Ref dict = Ref::steal(PyObject_GenericGetAttr(obj, dict_name));
            if (!dict)
                return nullptr;
            Ref shadow = Ref::borrow(PyDict_GetItemWithError(dict.get(), name));
            if (shadow)
                return call_with(shadow.get(), args);
            if (PyErr_Occurred())
                return nullptr;
            return call_body(as_method(method.get()), obj, args);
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

Ref make_method_type(const char* name) {
    if (!dict_name && !(dict_name = PyUnicode_InternFromString("__dict__")))
        return Ref();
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
    m->builtins = ctx.builtins;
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
    m->builtins = p->builtins;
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
