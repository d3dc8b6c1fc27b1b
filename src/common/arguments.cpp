#include "arguments.h"

#include "interpreter.h"
#include "suggestion.h"
#include "type_name.h"

namespace orlith {
namespace {

// Before 3.10 the interpreter names a function by its code's bare name,
// which renaming the function leaves alone; from 3.10 by its qualified name
// as it is now. Held: formatting the rest of a message (a key's __str__) may
// rename the function.
Ref shown_name(const FunctionObject* f) {
    return interpreter_minor() >= 10 ? Ref::borrow(f->qualname) : Ref::steal(PyUnicode_FromString(f->row->name));
}

}  // namespace

bool too_many_positional(const FunctionObject* f, Py_ssize_t given) {
    Ref name = shown_name(f);
    if (!name)
        return false;
    const FunctionRow& row = *f->row;
    int required = 0;
    for (int i = 0; i < row.nparams; ++i)
        if (row.params[i].fallback == Default::Required)
            ++required;
    const char* were = given == 1 ? "was" : "were";
    if (required == row.nparams)
        PyErr_Format(PyExc_TypeError, "%U() takes %d positional argument%s but %zd %s given", name.get(),
                     row.nparams, row.nparams == 1 ? "" : "s", given, were);
    else
        PyErr_Format(PyExc_TypeError, "%U() takes from %d to %d positional arguments but %zd %s given",
                     name.get(), required, row.nparams, given, were);
    return false;
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
bool missing_arguments(const FunctionObject* f, const Arguments& argv) {
    Ref names = Ref::steal(PyList_New(0));
    if (!names)
        return false;
    for (int i = 0; i < f->row->nparams; ++i) {
        if (argv[i])
            continue;
        Ref quoted = Ref::steal(PyUnicode_FromFormat("'%U'", f->kwnames[i]));
        if (!quoted || PyList_Append(names.get(), quoted.get()) < 0)
            return false;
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
            return false;
        Ref joined = Ref::steal(PyUnicode_Join(sep.get(), head.get()));
        if (!joined)
            return false;
        listed = Ref::steal(PyUnicode_FromFormat("%U, and %U", joined.get(), PyList_GetItem(names.get(), n - 1)));
    }
    Ref name = shown_name(f);
    if (!listed || !name)
        return false;
    PyErr_Format(PyExc_TypeError, "%U() missing %zd required positional argument%s: %U", name.get(), n,
                 n == 1 ? "" : "s", listed.get());
    return false;
}

namespace {

// The parameter a keyword names, as the interpreter finds it: by identity
// first (names are interned), then by ==, the keyword on the left, so that a
// str subclass's own __eq__ decides and its error propagates. -1: none,
// -2: an error. Only a keyword that is not an exact str can run code here.
int keyword_index(const FunctionObject* f, PyObject* key) {
    int n = f->row->nparams;
    for (int i = 0; i < n; ++i)
        if (f->kwnames[i] == key)
            return i;
    bool exact = PyUnicode_CheckExact(key);
    for (int i = 0; i < n; ++i) {
        int equal = exact ? PyUnicode_Compare(f->kwnames[i], key) == 0
                          : PyObject_RichCompareBool(key, f->kwnames[i], Py_EQ);
        if (equal < 0)
            return -2;
        if (equal)
            return i;
    }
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
bool keyword_error(const FunctionObject* f, PyObject* kwargs, KeywordFault fault, PyObject* key) {
    Ref name = shown_name(f);
    if (!name)
        return false;
    bool not_text = fault == KeywordFault::NotText ||
                    (kwargs && interpreter_minor() >= 9 && !all_keys_are_text(kwargs));
    if (not_text) {
        if (interpreter_minor() >= 9)
            PyErr_SetString(PyExc_TypeError, "keywords must be strings");
        else
            PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", name.get());
        return false;
    }
    // %S, as the interpreter writes it: a str subclass's __str__ may run, so
    // the key is held, not borrowed from a dict that code could empty.
    Ref held = Ref::borrow(key);
    if (fault == KeywordFault::Repeated) {
        PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'", name.get(), held.get());
        return false;
    }
    Ref hint = interpreter_minor() >= 13 ? closest_name(f->kwnames, f->row->nparams, held.get()) : Ref();
    if (PyErr_Occurred())
        PyErr_Clear();  // the interpreter gives up the hint on any failure
    if (hint)
        PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'. Did you mean '%S'?",
                     name.get(), held.get(), hint.get());
    else
        PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", name.get(), held.get());
    return false;
}

// Places one keyword argument; false with the TypeError set.
inline bool bind_keyword(const FunctionObject* f, PyObject* kwargs, PyObject* key, PyObject* value, bool hold,
                         Arguments& argv) {
    if (!PyUnicode_Check(key))
        return keyword_error(f, kwargs, KeywordFault::NotText, key);
    int i = keyword_index(f, key);
    if (i == -2)
        return false;
    if (i < 0)
        return keyword_error(f, kwargs, KeywordFault::Unexpected, key);
    if (argv[i])
        return keyword_error(f, kwargs, KeywordFault::Repeated, key);
    if (hold)
        argv.hold(i, value);
    else
        argv.place(i, value);
    return true;
}

// The keywords of `kwargs` from its `first` item on, the first of them no
// exact str: its own __eq__ may run and change the dict, so the items are
// taken first, as the interpreter takes them before it matches any, and
// from 3.9 a key that is no str is refused before any __eq__ runs. (The
// items before `first` are bound already, and binding them ran no code.)
bool bind_keywords_with_code(const FunctionObject* f, PyObject* kwargs, Py_ssize_t first, Arguments& argv) {
    if (interpreter_minor() >= 9 && !all_keys_are_text(kwargs))
        return keyword_error(f, kwargs, KeywordFault::NotText, nullptr);
    Ref items = Ref::steal(PyDict_Items(kwargs));
    if (!items)
        return false;
    Py_ssize_t count = PyList_Size(items.get());
    for (Py_ssize_t k = first; k < count; ++k) {
        PyObject* item = PyList_GetItem(items.get(), k);  // the list, ours alone, holds it
        if (!bind_keyword(f, nullptr, PyTuple_GetItem(item, 0), PyTuple_GetItem(item, 1), true, argv))
            return false;
    }
    return true;
}

}  // namespace

bool bind_keyword_dict(const FunctionObject* f, PyObject* kwargs, Arguments& argv) {
    Py_ssize_t pos = 0, bound = 0;
    PyObject *key, *value;
    // An exact str key runs no Python code: the borrowed key and value stay
    // valid until the value is held.
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key))
            return bind_keywords_with_code(f, kwargs, bound, argv);
        if (!bind_keyword(f, kwargs, key, value, true, argv))
            return false;
        ++bound;
    }
    return true;
}

bool bind_keyword_names(const FunctionObject* f, PyObject* kwnames, PyObject* const* values, Arguments& argv) {
    // The names are always str; the values sit on the caller's stack.
    Py_ssize_t count = PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < count; ++k)
        if (!bind_keyword(f, nullptr, PyTuple_GetItem(kwnames, k), values[k], false, argv))
            return false;
    return true;
}

namespace {

bool refused(const FunctionObject* f, int i, PyObject* arg) {
    Ref got = printed_type_name(reinterpret_cast<PyObject*>(Py_TYPE(arg)));
    if (got)
        PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200U)",
                     f->row->params[i].name, annotation_type(f->row->params[i].annotation), got.get());
    return false;
}

}  // namespace

bool check_annotated(const FunctionObject* f, const Arguments& argv) {
    // In parameter order: the first argument refused names the error.
    unsigned text = f->row->text_params, list = f->row->list_params;
    for (unsigned pending = text | list; pending; pending &= pending - 1) {
        int i = __builtin_ctz(pending);
        PyObject* arg = argv[i];
        if (arg == Py_None)
            continue;
        bool ok = (text >> i) & 1 ? PyUnicode_CheckExact(arg) : PyList_CheckExact(arg);
        if (!ok)
            return refused(f, i, arg);
    }
    return true;
}

}  // namespace orlith
