// The speed tricks of this layer, in one place. Each gives what the plain
// code named in its comment gives, and each stays for a figure:
// instructions per call under callgrind (./run bench, in-process fake
// binding), without the trick -> with it, on Debian's CPython 3.11 and on
// CPython 3.8, the hosts' version.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "message.h"

namespace orlith {

// One of the module's classes, with what a lookup on its instances reads of
// it, taken at import. The class's dict is the type's own for its whole
// life; an instance's dict slot is at the class's __dictoffset__, or, where
// the interpreter manages the dict (3.11), reached through it.
struct OwnClass {
    PyObject* cls;           // owned
    PyObject* dict;          // the class's own dict (owned); null where the lookup stays generic
    Py_ssize_t dict_offset;  // > 0: the instance dict's offset; otherwise managed
};

// Fills `own` for `cls` (taking a reference to it).
bool know_class(OwnClass& own, PyObject* cls);

template <class Visit>
void for_each_owned(OwnClass& own, Visit visit) {
    visit(own.cls);
    visit(own.dict);
}

// `obj.<name>(*args)`, with our own function's body called directly when
// the lookup would find that function: no bound method, no argument tuple.
//
// Plain code: PyObject_GetAttr (a bound method, through types.MethodType),
// then a call with an argument tuple that the function parses again.
// get_object, cached (one call on self): 2782 -> 1938 (3.11), 3791 -> 2656
// (3.8); try_invoke (three): 11488 -> 8492, 15826 -> 11990.
// `call` is that of the running body, whose module made `own`'s class.
//
// From 3.12 the interpreter's own method call does the same
// (PyObject_VectorcallMethod), its subclasses, shadows and replaced methods
// included: get_status 12913 -> 11192 (3.12), 9072 -> 8181 (Debian's
// 3.13), with the calls of vectorcall.h. Before, the lookup is ours, from
// what OwnClass holds (the class's dict, the instance dict at its offset or
// through the interpreter) instead of two generic lookups: get_status
// 9267 -> 8809 (3.11), 12792 -> 12086 (3.8).
struct Call;
PyObject* call_own_method(const Call& call, PyObject* obj, const OwnClass& own, PyObject* name,
                          std::initializer_list<PyObject*> args);

// `callable(*args)`.
PyObject* call_with(PyObject* callable, std::initializer_list<PyObject*> args);

// A message remembered per call site: the last values (exact str only) and
// the text they made. When the same str objects come again, so does the
// text: str objects never change. Sized by the message, so a longer one
// cannot write past it.
//
// Plain code: fill(). The debug heading of every invocation, which a caller
// usually makes with the same names again: invoke, direct 9456 -> 7864
// (3.11), 13135 -> 11482 (3.8).
template <size_t N>
struct RememberedMessage {
    PyObject* values[N];  // owned, as part of a module state
    PyObject* text;
};

template <size_t N, class Visit>
void for_each_owned(RememberedMessage<N>& memo, Visit visit) {
    for (PyObject*& value : memo.values)
        visit(value);
    visit(memo.text);
}

Ref remembered_join(PyObject** values_memo, PyObject** text_memo, PyObject* pieces, PyObject* const* values,
                    size_t count);

template <const MessageText& Message, size_t N>
Ref fill_remembered(RememberedMessage<N>& memo, PyObject* pieces, PyObject* const (&values)[N]) {
    static_assert(Message.holes == static_cast<int>(N), "one value for each {name} of the message");
    return remembered_join(memo.values, &memo.text, pieces, values, N);
}

}  // namespace orlith
