/*
 * Renders a FunctionRow as text, as a dict or as an inspect.Signature. doc_line and text_signature
 * both run parameter_list, where a null or non-null qualname picks the form, while annotations_of
 * needs only the row. signature_of combines the row's defaults with the names and annotations held
 * by the function object. A failed step returns an empty Ref and leaves the Python error pending.
 */
#include "signature.h"

namespace orlith {
namespace {

// Null for Required means no default text, not an error: parameter_list then adds nothing after
// the name.
const char* default_text(Default d) {
    switch (d) {
        case Default::False: return "False";
        case Default::True: return "True";
        case Default::None: return "None";
        case Default::Required: break;
    }
    return nullptr;
}

// Collects the pieces in a list and joins them once at the end. With a qualname, an annotated
// parameter that defaults to None reads "unicode bus_name: str=None"; without one it is just
// "bus_name=None", since inspect could not parse the leading type word.
Ref parameter_list(const FunctionRow& row, PyObject* qualname) {
    Ref pieces = Ref::steal(PyList_New(0));
    if (!pieces)
        return Ref();
    // A null piece is a failed creation with its error already set, so constructor results can be
    // passed in unchecked.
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

Ref text_signature(const FunctionRow& row) { return parameter_list(row, nullptr); }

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

Ref signature_of(const FunctionObject* f) {
    const FunctionRow& row = *f->row;
    Ref inspect = Ref::steal(PyImport_ImportModule("inspect"));
    if (!inspect)
        return Ref();
    Ref parameter = Ref::steal(PyObject_GetAttrString(inspect.get(), "Parameter"));
    if (!parameter)
        return Ref();
    Ref kind = Ref::steal(PyObject_GetAttrString(parameter.get(), "POSITIONAL_OR_KEYWORD"));
    Ref empty = Ref::steal(PyObject_GetAttrString(parameter.get(), "empty"));
    Ref parameters = Ref::steal(PyList_New(0));
    if (!kind || !empty || !parameters)
        return Ref();
    Ref annotations = Ref::borrow(f->annotations);
    for (int i = 0; i < row.nparams; ++i) {
        PyObject* fallback = default_object(row.params[i].fallback);
        Ref annotation;
        // Without a dict here every parameter stays unannotated; a key missing from the dict does
        // the same for its parameter alone.
        if (annotations && PyDict_Check(annotations.get())) {
            annotation = Ref::borrow(PyDict_GetItemWithError(annotations.get(), f->kwnames[i]));
            if (!annotation && PyErr_Occurred())
                return Ref();
        }
        // kwnames[i] and params[i] must describe the same parameter. Parameter takes default and
        // annotation by keyword only, hence the dict; Parameter.empty marks them absent, where
        // None would be a real default.
        Ref args = tuple_of({f->kwnames[i], kind.get()});
        Ref options = Ref::steal(PyDict_New());
        if (!args || !options ||
            PyDict_SetItemString(options.get(), "default", fallback ? fallback : empty.get()) < 0 ||
            PyDict_SetItemString(options.get(), "annotation", annotation ? annotation.get() : empty.get()) < 0)
            return Ref();
        Ref made = Ref::steal(PyObject_Call(parameter.get(), args.get(), options.get()));
        if (!made || PyList_Append(parameters.get(), made.get()) < 0)
            return Ref();
    }
    Ref signature = Ref::steal(PyObject_GetAttrString(inspect.get(), "Signature"));
    if (!signature)
        return Ref();
    // Signature raises ValueError when a parameter without a default follows one that has it, so a
    // row must list its required parameters first.
    return Ref::steal(PyObject_CallFunctionObjArgs(signature.get(), parameters.get(), nullptr));
}

}  // namespace orlith
