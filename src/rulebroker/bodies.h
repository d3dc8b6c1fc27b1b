// The bodies of the rulebroker methods, one C++ function per Python method.
// Each receives its arguments in declaration order, self first.
#pragma once

#include "../common/error.h"
#include "../common/pycall.h"
#include "state.h"

namespace orlith::rulebroker {

// PolicyBus
PyObject* PolicyBus_init(const Call& c);
PyObject* PolicyBus_get_object(const Call& c);

// Rulebroker: state and proxies
PyObject* Rulebroker_init(const Call& c);
PyObject* Rulebroker_get_object(const Call& c);

// Rulebroker: single-argument calls
PyObject* Rulebroker_invoke(const Call& c);
PyObject* Rulebroker_get_status(const Call& c);
PyObject* Rulebroker_set_status(const Call& c);
PyObject* Rulebroker_try_invoke(const Call& c);
PyObject* Rulebroker_try_get_status(const Call& c);
PyObject* Rulebroker_try_set_status(const Call& c);

// Rulebroker: multi-argument calls
PyObject* Rulebroker_invoke_multi_parameters(const Call& c);
PyObject* Rulebroker_try_invoke_multi_parameters(const Call& c);
PyObject* Rulebroker_try_invoke_multi_parameters_throws_exception(const Call& c);

// Rulebroker: primary or alternative object
PyObject* Rulebroker_select_object(const Call& c);
PyObject* Rulebroker_select_object_and_parameters(const Call& c);

// Shared by the invocation files.

// `self.system_bus.get_object(<responder name>, <responder path>)`: the
// policy responder, asked for anew each time and never cached.
Ref responder_proxy(State& st, PyObject* self);

// The relay of a call (arguments as the invoke methods take them) to the
// policy responder's "middleman", with `parameters` as the request's
// "parameters"; `search_results_wait` gives the search-results service its
// longer timeout.
PyObject* relay(State& st, const Call& c, PyObject* parameters, bool search_results_wait);

// `member(*args, dbus_interface=interface, timeout=timeout)`.
PyObject* call_with_options(State& st, PyObject* member, PyObject* args, PyObject* interface, PyObject* timeout);

// `json.dumps(obj)` through the module's `json`.
Ref json_dumps(State& st, const Call& c, PyObject* obj);

// "INVOKE POLICY <route> BUS b:{bus_name}, p:{object_path}, m:{method_name}, i:{interface}"
inline Ref call_heading(State& st, bool relay, PyObject* bus_name, PyObject* object_path, PyObject* method_name,
                        PyObject* interface) {
    return concat_remembered(relay ? st.memo_session_call : st.memo_system_call,
                             {relay ? st.t_session_call : st.t_system_call, bus_name, st.t_p, object_path, st.t_m,
                              method_name, st.t_i, interface});
}

// `logging.debug(message)` and friends through the module's `logging`.
inline bool log_at(State& st, const Call& c, PyObject* level, const Ref& message) {
    return message && log_with(c, st.logging, level, message.get());
}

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
