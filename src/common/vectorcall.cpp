/*
 * Selects the vectorcall entry points that the inline call helpers test on each call.
 */
#include "vectorcall.h"

#include "interpreter.h"

namespace orlith {
namespace vectorcall_detail {
bool promised = false;
Vectorcall call = nullptr;
Vectorcall method = nullptr;
}  // namespace vectorcall_detail

void choose_vectorcalls() {
    vectorcall_detail::promised = interpreter_minor() >= 12;
    // A weak symbol that was not resolved is null; both must exist, or neither is used.
    bool chosen = vectorcall_detail::promised && orlith_interpreter_vectorcall && orlith_interpreter_vectorcall_method;
    vectorcall_detail::call = chosen ? orlith_interpreter_vectorcall : nullptr;
    vectorcall_detail::method = chosen ? orlith_interpreter_vectorcall_method : nullptr;
}

}  // namespace orlith
