// What the files of the rulebroker methods share: the relay to the policy
// responder, the member call with its options, and the log and try_ tails.
#pragma once

#include "../common/error.h"
#include "../common/pycall.h"
#include "state.h"

namespace orlith::rulebroker {

// `self.system_bus.get_object(<responder name>, <responder path>)`: the
// policy responder, asked for anew each time and never cached.
Ref responder_proxy(State& st, PyObject* self);

// `member(*args, dbus_interface=interface, timeout=timeout)`.
PyObject* call_with_options(State& st, PyObject* member, PyObject* args, PyObject* interface, PyObject* timeout);

// `json.dumps(obj)` through the module's `json`.
Ref json_dumps(State& st, const Call& c, PyObject* obj);

// The relay of a call to the policy responder's "middleman": the request
// names the call's target and carries `parameters`; with
// `search_results_wait` the search-results service gets its longer timeout.
struct Target {
    PyObject* self;
    PyObject* bus_name;
    PyObject* object_path;
    PyObject* method_name;
    PyObject* interface;
};
PyObject* relay(State& st, const Call& c, const Target& target, PyObject* parameters, bool search_results_wait);

template <class Args>
Target target_of(const Args& a) {
    return Target{a.self, a.bus_name, a.object_path, a.method_name, a.interface};
}

// `logging.debug(message)` and friends through the module's `logging`.
inline bool log_at(State& st, const Call& c, PyObject* level, const Ref& message) {
    return message && log_with(c, st.logging, level, message.get());
}

// The debug record before an invocation: "INVOKE POLICY SYSTEM BUS ..." or,
// for a relay, "... SESSION BUS ...".
bool log_heading(State& st, const Call& c, bool relayed, const Target& target);

// The try_ pattern: passes `result` on, or turns an ordinary exception into
// one record at `level` (message made by `describe(exception)`) and -1.
template <class Describe>
PyObject* or_minus_one(State& st, const Call& c, PyObject* result, PyObject* level, Describe describe) {
    return except_ordinary(result, [&](PyObject* e) -> PyObject* {
        if (!log_at(st, c, level, describe(e)))
            return nullptr;
        Py_INCREF(st.minus_one);
        return st.minus_one;
    });
}

}  // namespace orlith::rulebroker
