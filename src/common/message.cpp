#include "message.h"

namespace orlith {

Ref split_message(const MessageText& message) {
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
        PyUnicode_InternInPlace(&text);
        PyTuple_SetItem(pieces.get(), i, text);  // steals `text`
        while (*end && *end != '}')
            ++end;
        start = *end ? end + 1 : end;
    }
    return pieces;
}

Ref join_message(PyObject* pieces, PyObject* const* values, size_t count) {
    // Empty pieces (a message that starts or ends with a value) are left out.
    Py_ssize_t parts_count = static_cast<Py_ssize_t>(count);
    for (size_t i = 0; i <= count; ++i)
        if (PyUnicode_GetLength(PyTuple_GetItem(pieces, static_cast<Py_ssize_t>(i))) > 0)
            ++parts_count;
    Ref parts = Ref::steal(PyTuple_New(parts_count));
    if (!parts)
        return Ref();
    Py_ssize_t at = 0;
    for (size_t i = 0; i <= count; ++i) {
        PyObject* piece = PyTuple_GetItem(pieces, static_cast<Py_ssize_t>(i));
        if (PyUnicode_GetLength(piece) > 0) {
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
    Ref empty = Ref::steal(PyUnicode_FromStringAndSize("", 0));
    if (!empty)
        return Ref();
    return Ref::steal(PyUnicode_Join(empty.get(), parts.get()));
}

}  // namespace orlith
