// Special methods as the interpreter finds them: on the object's type,
// along its MRO, past the instance and the metaclass, then bound to the
// object through the descriptor's own type.
#pragma once

#include "ref.h"

namespace orlith {

// What the type holds under one name, and how it binds: through the __get__
// slot of the descriptor's type, read directly where the limited API allows
// (heap types, and every type from 3.10), else through its __get__ wrapper,
// which calls the same slot. Plain owned pointers (see clear()), since one
// of these may live in a static that must never be released at exit.
struct SpecialMethod {
    PyObject* descriptor = nullptr;
    descrgetfunc slot = nullptr;
    PyObject* wrapper = nullptr;

    // `type(obj).<name>` bound to obj; the descriptor itself if it binds not.
    Ref bound_to(PyObject* obj) const;
    void clear();
};

// False with an error pending; true with an empty descriptor when the type
// has no such method.
bool find_special(PyTypeObject* type, PyObject* name, SpecialMethod& found);

// A type whose attributes can never change: a static type, or (from 3.10)
// one marked immutable.
bool unchanging(PyTypeObject* type);

}  // namespace orlith
