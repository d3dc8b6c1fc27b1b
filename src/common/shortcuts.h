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

// `obj.<name>(*args)`, with our own function's body called directly when
// the lookup would find that function: no bound method, no argument tuple.
//
// Plain code: PyObject_GetAttr (a bound method, through types.MethodType),
// then a call with an argument tuple that the function parses again.
// get_object, cached (one call on self): 2782 -> 1938 (3.11), 3791 -> 2656
// (3.8); try_invoke (three): 11488 -> 8492, 15826 -> 11990.
// `call` is that of the running body, whose module made `cls`.
struct Call;
PyObject* call_own_method(const Call& call, PyObject* obj, PyObject* cls, PyObject* name,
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

// `key in mapping`, and what `mapping[key]` gives right after, in one
// lookup for an exact dict and an exact str key: 1 with `entry` set, 0, or
// -1. Any other mapping or key: the plain `in`, and `entry` stays empty.
// (Only a dict that also holds a key with its own __eq__ and the same hash
// could run code between the two plain lookups.)
//
// Plain code: PySequence_Contains, then PyObject_GetItem. The proxy caches:
// PolicyBus.get_object, cached 976 -> 863 (3.11), 1452 -> 1350 (3.8);
// get_object, cached 2166 -> 1938, 2862 -> 2656.
int dict_entry(PyObject* mapping, PyObject* key, Ref& entry);

// Whether `mapping[key]`, read right after `mapping[key] = value` (however
// the mapping was reached), is `value` with no code run between: an exact
// dict and an exact str key. (The same exception as dict_entry's.)
//
// Plain code: the attribute read again and PyObject_GetItem. The new
// entries of the proxy caches: get_object, new bus name (both caches)
// 8066 -> 7507 (3.11), 11903 -> 11286 (3.8).
inline bool stored_is_read_back(PyObject* mapping, PyObject* key) {
    return PyDict_CheckExact(mapping) && PyUnicode_CheckExact(key);
}

}  // namespace orlith
