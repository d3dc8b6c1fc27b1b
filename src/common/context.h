// The `with` statement, as the interpreter runs it.
//
// __enter__ and __exit__ are looked up on the manager's type (its MRO, past
// the instance and the metaclass) and bound to the manager, each in turn
// (__exit__ first from 3.14), both before __enter__ is called; __exit__ gets three Nones after the body, or the
// body's error (as the handled exception, like an except block) when the
// body returned an empty Ref with an error pending. An error that __exit__
// suppresses ends the block quietly.
#pragma once

#include "ref.h"

namespace orlith {

// `with manager as target: result = body(target)`: true when the block
// ended normally or quietly (`result` empty after a suppressed error), false
// with an error pending.
bool enter_context(PyObject* manager, Ref& exit, Ref& target);
bool exit_context(PyObject* exit, Ref& result);

template <class Body>
bool with_statement(PyObject* manager, Body body, Ref& result) {
    Ref exit, target;
    if (!enter_context(manager, exit, target))
        return false;
    result = body(target.get());
    return exit_context(exit.get(), result);
}

}  // namespace orlith
