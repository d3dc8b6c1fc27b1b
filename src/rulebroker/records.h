// The records the method files write in common: the heading before each
// call, and the try_ tail that turns an ordinary exception into one record
// and the failure result.
#pragma once

#include "../common/error.h"
#include "remote_call.h"

namespace orlith::rulebroker {

// `logging.<level>(message)` through the module's `logging`.
inline bool log_at(State& st, const Call& c, PyObject* level, const Ref& message) {
    return message && log_with(c, st.logging, level, message.get());
}

// The debug record before an invocation: "INVOKE POLICY SYSTEM BUS ..." or,
// for a relay, "... SESSION BUS ...".
bool log_heading(State& st, const Call& c, bool relayed, const Target& target);

// The try_ pattern: passes `result` on, or turns an ordinary exception into
// one record at `level` (message made by `describe(exception)`) and the
// failure result, -1.
template <class Describe>
PyObject* or_failure_result(State& st, const Call& c, PyObject* result, PyObject* level, Describe describe) {
    return except_ordinary(result, [&](PyObject* e) -> PyObject* {
        if (!log_at(st, c, level, describe(e)))
            return nullptr;
        Py_INCREF(st.failure_result);
        return st.failure_result;
    });
}

}  // namespace orlith::rulebroker
