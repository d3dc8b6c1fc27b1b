#include "message.h"

#include "names.h"

namespace orlith {

namespace {

// The one object every empty piece is, so that joining can leave them out
// by identity.
PyObject* empty_piece() {
    static PyObject* empty = nullptr;
    return interned_once(empty, "");
}

}  // namespace

Ref split_message(const MessageText& message) {
    if (!empty_piece())
        return Ref();
    Ref pieces = Ref::steal(PyTuple_New(message.holes + 1));
    if (!pieces)
        return Ref();
    const char* start = message.text;
    for (int i = 0; i <= message.holes; ++i) {
        const char* end = start;
        while (*end && *end != '{')
            ++end;
        PyObject* text = PyUnicode_FromStringAndSize(start, end - start);
        if (!text)
            return Ref();
        PyUnicode_InternInPlace(&text);  // an empty one becomes empty_piece()
        PyTuple_SetItem(pieces.get(), i, text);  // steals `text`
        while (*end && *end != '}')
            ++end;
        start = *end ? end + 1 : end;
    }
    return pieces;
}

Ref join_message(PyObject* pieces, PyObject* const* values, size_t count) {
    // Empty pieces (a message that starts or ends with a value) are left out.
    PyObject* empty = empty_piece();
    Py_ssize_t parts_count = static_cast<Py_ssize_t>(count);
    for (size_t i = 0; i <= count; ++i)
        if (PyTuple_GetItem(pieces, static_cast<Py_ssize_t>(i)) != empty)
            ++parts_count;
    Ref parts = Ref::steal(PyTuple_New(parts_count));
    if (!parts)
        return Ref();
    Py_ssize_t at = 0;
    for (size_t i = 0; i <= count; ++i) {
        PyObject* piece = PyTuple_GetItem(pieces, static_cast<Py_ssize_t>(i));
        if (piece != empty) {
            Py_INCREF(piece);
            PyTuple_SetItem(parts.get(), at++, piece);  // steals the new reference
        }
        if (i == count)
            break;
        PyObject* value = values[i];
        // What format() gives back for an exact str, without the call.
        PyObject* text = PyUnicode_CheckExact(value) ? (Py_INCREF(value), value) : PyObject_Format(value, nullptr);
        if (!text)
            return Ref();
        PyTuple_SetItem(parts.get(), at++, text);  // steals `text`
    }
    return Ref::steal(PyUnicode_Join(empty, parts.get()));
}

}  // namespace orlith
