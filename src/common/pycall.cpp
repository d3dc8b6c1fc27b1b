/*
 * Does in C++ what small pieces of Python do: global lookup, tuple and dict building, string
 * formatting, membership tests, logging calls and the with statement. Failures come back as null,
 * an empty Ref, false or -1, with the exception left pending. concat_remembered puts a cache,
 * owned through the caller's memo, in front of concat. enter_context hands out the bound __exit__
 * that exit_context must be given once the body has run.
 */
#include "pycall.h"

#include "error.h"

namespace orlith {

// The result is borrowed. A null without a pending error means the key is absent; with one, the
// lookup itself failed, and that error must not be replaced by NameError.
PyObject* global_name(PyObject* globals, PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(globals, name);
    if (value || PyErr_Occurred())
        return value;
    PyObject* builtins = PyEval_GetBuiltins();
    if (builtins) {
        value = PyDict_GetItemWithError(builtins, name);
        if (value || PyErr_Occurred())
            return value;
    }
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    return nullptr;
}

Ref tuple_of(std::initializer_list<PyObject*> items) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!tuple)
        return Ref();
    Py_ssize_t i = 0;
    for (PyObject* item : items) {
        Py_INCREF(item);
        PyTuple_SetItem(tuple.get(), i++, item);  // steals the new reference
    }
    return tuple;
}

Ref dict_of(std::initializer_list<PyObject*> keys, std::initializer_list<PyObject*> values) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict)
        return Ref();
    // Keys and values are paired by position, so `values` needs at least as many items as `keys`.
    PyObject* const* value = values.begin();
    for (PyObject* key : keys) {
        if (PyDict_SetItem(dict.get(), key, *value++) < 0)
            return Ref();
    }
    return dict;
}

Ref concat(std::initializer_list<PyObject*> pieces) {
    Ref parts = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(pieces.size())));
    if (!parts)
        return Ref();
    Py_ssize_t i = 0;
    for (PyObject* piece : pieces) {
        // What PyObject_Format gives back for an exact str, without the call.
        PyObject* text = PyUnicode_CheckExact(piece) ? (Py_INCREF(piece), piece) : PyObject_Format(piece, nullptr);
        // Leaving early is fine with slots still unfilled: a tuple's deallocation skips null
        // items.
        if (!text)
            return Ref();
        PyTuple_SetItem(parts.get(), i++, text);  // steals `text`
    }
    Ref empty = Ref::steal(PyUnicode_FromStringAndSize("", 0));
    if (!empty)
        return Ref();
    // Pieces "a", 5 and "b" give "a5b", as an f-string would.
    return Ref::steal(PyUnicode_Join(empty.get(), parts.get()));
}

// A result of 1 can come with a null `entry`: only the exact dict and str path fills it, so after
// the general path the caller has to fetch the value itself.
int contains(PyObject* mapping, PyObject* key, PyObject*& entry) {
    entry = nullptr;
    if (PyDict_CheckExact(mapping) && PyUnicode_CheckExact(key)) {
        entry = PyDict_GetItemWithError(mapping, key);  // borrowed
        if (entry)
            return 1;
        return PyErr_Occurred() ? -1 : 0;
    }
    return PySequence_Contains(mapping, key);
}

// `memo` needs n + 1 slots, null at first: for two pieces, slots 0 and 1 hold the pieces and slot
// 2 their text.
Ref concat_remembered(PyObject** memo, std::initializer_list<PyObject*> pieces) {
    size_t n = pieces.size();
    bool all_text = true, same = memo[n] != nullptr;
    size_t i = 0;
    for (PyObject* piece : pieces) {
        if (!PyUnicode_CheckExact(piece)) {
            all_text = false;
            break;
        }
        // Comparing pointers is enough because the memo owns its pieces, so their addresses cannot
        // be reused by other strings.
        same = same && memo[i] == piece;
        ++i;
    }
    if (all_text && same)
        return Ref::borrow(memo[n]);
    Ref text = concat(pieces);
    // Text made from a non-str piece is not kept, since the same object may format differently
    // next time.
    if (!text || !all_text)
        return text;
    // Dropping the old pieces frees at most str objects: no code runs.
    i = 0;
    for (PyObject* piece : pieces) {
        Ref old = Ref::steal(memo[i]);
        memo[i++] = Ref::borrow(piece).release();
    }
    Ref old = Ref::steal(memo[n]);
    memo[n] = Ref::borrow(text.get()).release();
    return text;
}

bool log_record(PyObject* globals, PyObject* logging_name, PyObject* level, PyObject* message) {
    PyObject* logging = global_name(globals, logging_name);
    if (!logging)
        return false;
    Ref function;
    if (Py_TYPE(logging) == &PyModule_Type) {
        // On a plain module the attribute is the entry of its dict, since the
        // module type defines none of the level names; only a missing entry
        // needs the full lookup (a module __getattr__, the AttributeError).
        PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(logging), level);  // borrowed
        if (!found && PyErr_Occurred())
            return false;
        function = Ref::borrow(found);
    }
    if (!function)
        function = Ref::steal(PyObject_GetAttr(logging, level));
    if (!function)
        return false;
    return bool(Ref::steal(PyObject_CallFunctionObjArgs(function.get(), message, nullptr)));
}


// Looked up on the manager rather than on its type: the two differ only for
// a manager holding __enter__ or __exit__ in its own instance dict.
bool enter_context(PyObject* manager, Ref& exit, Ref& target) {
    Ref enter = Ref::steal(PyObject_GetAttrString(manager, "__enter__"));
    if (!enter)
        return false;
    // Fetched before __enter__ is called, so a manager without __exit__ fails before it is
    // entered.
    exit = Ref::steal(PyObject_GetAttrString(manager, "__exit__"));
    if (!exit)
        return false;
    target = Ref::steal(PyObject_CallObject(enter.get(), nullptr));
    return bool(target);
}

// A filled `result` means the body succeeded; an empty one means its exception is pending. True
// with `result` still empty means __exit__ suppressed that exception.
bool exit_context(PyObject* exit, Ref& result) {
    if (result) {
        if (Ref::steal(PyObject_CallFunctionObjArgs(exit, Py_None, Py_None, Py_None, nullptr)))
            return true;
        // An error raised by __exit__ replaces the body's result.
        result = Ref();
        return false;
    }
    CaughtError failure = CaughtError::fetch();
    int suppressed;
    {
        HandlingScope handling(failure);
        // A null argument would end the argument list early and __exit__ would get two arguments,
        // so a missing traceback is passed as None.
        PyObject* tb = failure.traceback() ? failure.traceback() : Py_None;
        Ref answer = Ref::steal(PyObject_CallFunctionObjArgs(exit, failure.type(), failure.value(), tb, nullptr));
        if (!answer)
            return false;
        suppressed = PyObject_IsTrue(answer.get());
        // The truth test can raise too; as with a failing __exit__, the new error goes out instead
        // of the body's.
        if (suppressed < 0)
            return false;
    }
    if (suppressed)
        return true;
    failure.restore();
    return false;
}

}  // namespace orlith
