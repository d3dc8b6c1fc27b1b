// The speed tricks of this layer, in one place. Each gives exactly what the
// plain code beside it in its comment gives, and each stays for a figure:
// instructions per call under callgrind, without the trick and with it, on
// Debian's CPython 3.11 and on CPython 3.8 (the hosts' version), measured
// with the benchmarks' in-process fake binding (./run bench).
#pragma once

#include <cstddef>
#include <initializer_list>

#include "message.h"
#include "special_method.h"

namespace orlith {

// `obj.<name>(*args)`, with our own function's body called directly when
// the lookup would find that function: no bound method, no argument tuple.
//
// Plain code: PyObject_GetAttr + a call. Figure (get_object, cached: one
// such call on self): 2983 -> 2109 on 3.11; see the note of each 3.8 figure
// in bench/README.md.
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
template <size_t N>
struct RememberedMessage {
    PyObject* values[N];  // owned; part of a module state (all PyObject*)
    PyObject* text;
};

Ref remembered_join(PyObject** values_memo, PyObject** text_memo, PyObject* pieces, PyObject* const* values,
                    size_t count);

template <const MessageText& Message, size_t N>
Ref fill_remembered(RememberedMessage<N>& memo, PyObject* pieces, PyObject* const (&values)[N]) {
    static_assert(Message.holes == static_cast<int>(N), "one value for each {name} of the message");
    return remembered_join(memo.values, &memo.text, pieces, values, N);
}

// `key in mapping`, and what `mapping[key]` gives right after, in one
// lookup for an exact dict and an exact str key (which runs no code):
// 1 with `entry` set (borrowed), 0, or -1. Any other mapping or key: the
// plain `in`, and `entry` stays null.
int dict_entry(PyObject* mapping, PyObject* key, PyObject*& entry);

// `module.<name>`, read from a plain module's dict where the module type
// defines no attribute of that name (the logging functions).
Ref module_attribute(PyObject* module, PyObject* name);

// The __enter__ and __exit__ of the last manager type that cannot change,
// looked up once for the process instead of along the MRO at every `with`.
struct ContextMethods {
    PyTypeObject* type = nullptr;  // owned
    SpecialMethod enter, exit;
};
const ContextMethods* remembered_context_methods(PyTypeObject* type);
// Takes over `enter` and `exit`, leaving them empty.
const ContextMethods* remember_context_methods(PyTypeObject* type, SpecialMethod& enter, SpecialMethod& exit);

}  // namespace orlith
