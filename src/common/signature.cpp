/*
 * Builds what a compiled function reports about its parameters, read from its FunctionRow: a
 * signature text, an annotations dict and a code object. The code object takes two steps:
 * code_template compiles a tiny def and picks out its code, then code_of derives a function's own
 * from that. A failed Python call ends the work with an empty Ref and leaves its exception
 * pending.
 */
#include "signature.h"

#include "interpreter.h"

namespace orlith {
namespace {

// Null means that the parameter has no default, which differs from a default of None, whose text
// is "None".
const char* default_text(Default d) {
    switch (d) {
        case Default::False: return "False";
        case Default::True: return "True";
        case Default::None: return "None";
        case Default::Required: break;
    }
    return nullptr;
}

// Gathers the pieces in a list and joins them once at the end. With qualname "A.f" and the
// parameters self and x, x defaulting to False, the pieces are "A.f", "(", "self", ", ", "x",
// "=False", ")", giving "A.f(self, x=False)". A null qualname drops the leading name and the
// annotations too.
Ref parameter_list(const FunctionRow& row, PyObject* qualname) {
    Ref pieces = Ref::steal(PyList_New(0));
    if (!pieces)
        return Ref();
    // An empty piece counts as a failure, so the result of a string constructor can be passed in
    // unchecked. The list takes its own reference.
    auto add = [&](Ref piece) { return piece && PyList_Append(pieces.get(), piece.get()) == 0; };
    if (qualname && !add(Ref::borrow(qualname)))
        return Ref();
    if (!add(Ref::steal(PyUnicode_FromString("("))))
        return Ref();
    for (int i = 0; i < row.nparams; ++i) {
        const Param& p = row.params[i];
        if (i > 0 && !add(Ref::steal(PyUnicode_FromString(", "))))
            return Ref();
        Ref text = (qualname && p.annotation != Annotation::None)
                       ? Ref::steal(PyUnicode_FromFormat("%s %s: %s", annotation_text(p.annotation), p.name,
                                                         annotation_type(p.annotation)))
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

}  // namespace

Ref doc_line(const FunctionRow& row, PyObject* qualname) { return parameter_list(row, qualname); }


// The values are the annotation texts as strings, not type objects. A row without annotated
// parameters gives an empty dict, not an empty Ref.
Ref annotations_of(const FunctionRow& row) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict)
        return Ref();
    for (int i = 0; i < row.nparams; ++i) {
        const Param& p = row.params[i];
        if (p.annotation == Annotation::None)
            continue;
        Ref value = Ref::steal(PyUnicode_FromString(annotation_text(p.annotation)));
        if (!value || PyDict_SetItemString(dict.get(), p.name, value.get()) < 0)
            return Ref();
    }
    return dict;
}

namespace {

// module.__file__ when it is a str, else "<module name>".
Ref file_of(PyObject* module) {
    Ref file = Ref::steal(PyModule_GetFilenameObject(module));
    if (file && PyUnicode_Check(file.get()))
        return file;
    // A failed file name lookup leaves an exception pending, which must go before the fallback
    // name is made.
    PyErr_Clear();
    return Ref::steal(PyUnicode_FromFormat("<%s>", PyModule_GetName(module)));
}

}  // namespace

Ref code_template(PyObject* module) {
    Ref file = file_of(module);
    // Py_CompileString takes the file name as bytes in the filesystem encoding. The bytes object
    // has to outlive the call, which reads its buffer.
    Ref path = file ? Ref::steal(PyUnicode_EncodeFSDefault(file.get())) : Ref();
    if (!path)
        return Ref();
    Ref module_code = Ref::steal(Py_CompileString("def f(): pass\n", PyBytes_AsString(path.get()), Py_file_input));
    if (!module_code)
        return Ref();
    // The function's code is the one code object among the module's constants.
    Ref constants = Ref::steal(PyObject_GetAttrString(module_code.get(), "co_consts"));
    if (!constants)
        return Ref();
    Py_ssize_t count = PyTuple_Size(constants.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* constant = PyTuple_GetItem(constants.get(), i);
        // The module's own code supplies the type to compare with, since the limited API exposes
        // no code type. Other constants, such as None, are passed over.
        if (Py_TYPE(constant) == Py_TYPE(module_code.get()))
            return Ref::borrow(constant);
    }
    PyErr_SetString(PyExc_SystemError, "compiling a def gave no code object");
    return Ref();
}

// `kwnames` must hold at least row.nparams strings; they stay the caller's, as the tuple gets
// references of its own.
Ref code_of(const FunctionRow& row, PyObject* const* kwnames, PyObject* qualname, PyObject* code_template) {
    Ref varnames = Ref::steal(PyTuple_New(row.nparams));
    // One number serves as argument count and local count, and varnames has that length too: three
    // parameters give 3, 3 and three names.
    Ref count = Ref::steal(PyLong_FromLong(row.nparams));
    Ref name = Ref::steal(PyUnicode_FromString(row.name));
    Ref replace = Ref::steal(PyObject_GetAttrString(code_template, "replace"));
    Ref no_arguments = Ref::steal(PyTuple_New(0));
    Ref options = Ref::steal(PyDict_New());
    if (!varnames || !count || !name || !replace || !no_arguments || !options)
        return Ref();
    for (int i = 0; i < row.nparams; ++i) {
        Py_INCREF(kwnames[i]);
        PyTuple_SetItem(varnames.get(), i, kwnames[i]);  // steals the new reference
    }
    // Its body reads no local, so the parameters can be any.
    if (PyDict_SetItemString(options.get(), "co_argcount", count.get()) < 0 ||
        PyDict_SetItemString(options.get(), "co_nlocals", count.get()) < 0 ||
        PyDict_SetItemString(options.get(), "co_varnames", varnames.get()) < 0 ||
        PyDict_SetItemString(options.get(), "co_name", name.get()) < 0)
        return Ref();
    // From 3.11 a code object carries the qualified name as well.
    if (interpreter_minor() >= 11 && PyDict_SetItemString(options.get(), "co_qualname", qualname) < 0)
        return Ref();
    // code.replace() accepts keywords only, hence the empty positional tuple. It returns a new
    // object, so the template can serve further functions.
    return Ref::steal(PyObject_Call(replace.get(), no_arguments.get(), options.get()));
}

}  // namespace orlith
