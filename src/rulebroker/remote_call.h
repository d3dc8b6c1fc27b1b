// How a call leaves the module, shared by the method files: the policy
// responder's proxy, the relay to its "middleman", a member called with its
// options, the JSON of a request.
#pragma once

#include "state.h"

namespace orlith::rulebroker {

// `self.system_bus.get_object(<responder name>, <responder path>)`: the
// policy responder, asked for anew each time and never cached.
Ref responder_proxy(State& st, PyObject* self);

// `member(*args, dbus_interface=interface, timeout=timeout)`.
PyObject* call_with_options(State& st, PyObject* member, PyObject* args, PyObject* interface, PyObject* timeout);

// `json.dumps(obj)` through the module's `json`.
Ref json_dumps(State& st, const Call& c, PyObject* obj);

// What a call names: its invoker and its target.
struct Target {
    PyObject* self;
    PyObject* bus_name;
    PyObject* object_path;
    PyObject* method_name;
    PyObject* interface;
};

template <class Args>
Target target_of(const Args& a) {
    return Target{a.self, a.bus_name, a.object_path, a.method_name, a.interface};
}

// The relay of a call to the policy responder's "middleman": the request
// names the call's target and carries `parameters`; with
// `search_results_wait` the search-results service gets its longer timeout.
PyObject* relay(State& st, const Call& c, const Target& target, PyObject* parameters, bool search_results_wait);

}  // namespace orlith::rulebroker
