// Calls of a remote member with one argument, directly over the system bus
// or relayed to the policy responder, and the status shortcuts.
//
//   def invoke(self, bus_name, object_path, method_name, interface, parameter,
//              is_session_bus=False, is_retry=False):
//       if is_session_bus:
//           logging.debug(f"INVOKE POLICY SESSION BUS b:{bus_name}, ...")
//           middleman = self.system_bus.get_object(RESPONDER, RESPONDER_PATH).middleman
//           return middleman(json.dumps({..., "parameters": [parameter]}),
//                            dbus_interface=RESPONDER, timeout=5)
//       logging.debug(f"INVOKE POLICY SYSTEM BUS b:{bus_name}, ...")
//       member = getattr(self.get_object(bus_name, object_path), method_name)
//       return member(parameter, dbus_interface=interface, timeout=5)
//   def get_status(self, bus_name, object_path, interface):
//       return self.invoke(bus_name, object_path, "GetStatus", interface, None)
//   def set_status(self, bus_name, object_path, interface, status):
//       return self.invoke(bus_name, object_path, "SetStatus", interface, status)
//   def try_invoke(self, bus_name, object_path, method_name, interface, parameter, is_session_bus=False)
//   def try_get_status(self, bus_name, object_path, interface)
//   def try_set_status(self, bus_name, object_path, interface, status)
//       (the same through self.invoke, an ordinary exception logged and -1)
//
// Everything reaches the bus through `invoke`, called on self, so that a
// subclass or a patched instance sees every call.
#include "bodies.h"
#include "rows.h"

namespace orlith::rulebroker {

Ref responder_proxy(State& st, PyObject* self) {
    Ref system_bus = Ref::steal(PyObject_GetAttr(self, st.system_bus));
    if (!system_bus)
        return Ref();
    return Ref::steal(
        PyObject_CallMethodObjArgs(system_bus.get(), st.get_object, st.responder_name, st.responder_path, nullptr));
}

PyObject* call_with_options(State& st, PyObject* member, PyObject* args, PyObject* interface, PyObject* timeout) {
    Ref options = dict_of({st.dbus_interface, st.timeout}, {interface, timeout});
    if (!options)
        return nullptr;
    return PyObject_Call(member, args, options.get());
}

Ref json_dumps(State& st, const Call& c, PyObject* obj) {
    Ref json = global(c, st.json);
    if (!json)
        return Ref();
    return Ref::steal(PyObject_CallMethodObjArgs(json.get(), st.dumps, obj, nullptr));
}

PyObject* relay(State& st, const Call& c, const Target& t, PyObject* parameters, bool search_results_wait) {
    Ref responder = responder_proxy(st, t.self);
    if (!responder)
        return nullptr;
    Ref middleman = Ref::steal(PyObject_GetAttr(responder.get(), st.middleman));
    if (!middleman)
        return nullptr;
    Ref request = dict_of({st.bus_name, st.object_path, st.method_name, st.interface, st.parameters},
                          {t.bus_name, t.object_path, t.method_name, t.interface, parameters});
    if (!request)
        return nullptr;
    int long_wait = 0;
    if (search_results_wait) {
        long_wait = PyObject_RichCompareBool(t.bus_name, st.search_results_name, Py_EQ);
        if (long_wait < 0)
            return nullptr;
    }
    Ref text = json_dumps(st, c, request.get());
    if (!text)
        return nullptr;
    Ref args = tuple_of({text.get()});
    if (!args)
        return nullptr;
    return call_with_options(st, middleman.get(), args.get(), st.responder_name, long_wait ? st.nine_nine : st.five);
}

bool log_heading(State& st, const Call& c, bool relayed, const Target& t) {
    Ref heading = relayed ? fill_remembered<messages::session_call>(st.session_heading, st.messages.session_call,
                                                                      {t.bus_name, t.object_path, t.method_name,
                                                                       t.interface})
                          : fill_remembered<messages::system_call>(st.system_heading, st.messages.system_call,
                                                                     {t.bus_name, t.object_path, t.method_name,
                                                                      t.interface});
    return log_at(st, c, st.debug, heading);
}

namespace {

#define INVOKE(ARG, OPTIONAL, TYPED)                                                              \
    ARG(self) ARG(bus_name) ARG(object_path) ARG(method_name) ARG(interface) ARG(parameter) \
    OPTIONAL(is_session_bus, False) OPTIONAL(is_retry, False)
ORLITH_ARGUMENTS(InvokeArgs, INVOKE);

PyObject* invoke(const InvokeArgs& a, const Call& c) {
    State& st = state_of(c);
    int relayed = PyObject_IsTrue(a.is_session_bus);
    if (relayed < 0)
        return nullptr;
    if (!log_heading(st, c, relayed, target_of(a)))
        return nullptr;

    if (relayed) {
        Ref parameters = Ref::steal(PyList_New(0));
        if (!parameters || PyList_Append(parameters.get(), a.parameter) < 0)
            return nullptr;
        return relay(st, c, target_of(a), parameters.get(), false);
    }

    Ref proxy = Ref::steal(call_own_method(c, a.self, st.rulebroker_class, st.get_object, {a.bus_name, a.object_path}));
    if (!proxy)
        return nullptr;
    Ref member = Ref::steal(PyObject_GetAttr(proxy.get(), a.method_name));
    if (!member)
        return nullptr;
    Ref args = tuple_of({a.parameter});
    if (!args)
        return nullptr;
    return call_with_options(st, member.get(), args.get(), a.interface, st.five);
}

#define STATUS(ARG, OPTIONAL, TYPED) ARG(self) ARG(bus_name) ARG(object_path) ARG(interface)
ORLITH_ARGUMENTS(StatusArgs, STATUS);

#define SET_STATUS(ARG, OPTIONAL, TYPED) ARG(self) ARG(bus_name) ARG(object_path) ARG(interface) ARG(status)
ORLITH_ARGUMENTS(SetStatusArgs, SET_STATUS);

PyObject* get_status(const StatusArgs& a, const Call& c) {
    State& st = state_of(c);
    return call_own_method(c, a.self, st.rulebroker_class, st.invoke,
                           {a.bus_name, a.object_path, st.GetStatus, a.interface, Py_None});
}

PyObject* set_status(const SetStatusArgs& a, const Call& c) {
    State& st = state_of(c);
    return call_own_method(c, a.self, st.rulebroker_class, st.invoke,
                           {a.bus_name, a.object_path, st.SetStatus, a.interface, a.status});
}

#define TRY_INVOKE(ARG, OPTIONAL, TYPED)                                                          \
    ARG(self) ARG(bus_name) ARG(object_path) ARG(method_name) ARG(interface) ARG(parameter) \
    OPTIONAL(is_session_bus, False)
ORLITH_ARGUMENTS(TryInvokeArgs, TRY_INVOKE);

PyObject* try_invoke(const TryInvokeArgs& a, const Call& c) {
    State& st = state_of(c);
    PyObject* result = call_own_method(c, a.self, st.rulebroker_class, st.invoke,
                                       {a.bus_name, a.object_path, a.method_name, a.interface, a.parameter,
                                        a.is_session_bus});
    return or_minus_one(st, c, result, st.error, [&](PyObject* e) {
        return fill<messages::invocation_error>(st.messages.invocation_error,
                                                {a.bus_name, a.object_path, a.method_name, a.interface, e});
    });
}

PyObject* try_get_status(const StatusArgs& a, const Call& c) {
    State& st = state_of(c);
    PyObject* result = call_own_method(c, a.self, st.rulebroker_class, st.invoke,
                                       {a.bus_name, a.object_path, st.GetStatus, a.interface, Py_None});
    return or_minus_one(st, c, result, st.warning, [&](PyObject* e) {
        return fill<messages::get_status_failed>(st.messages.get_status_failed,
                                                 {a.bus_name, a.object_path, a.interface, e});
    });
}

PyObject* try_set_status(const SetStatusArgs& a, const Call& c) {
    State& st = state_of(c);
    PyObject* result = call_own_method(c, a.self, st.rulebroker_class, st.invoke,
                                       {a.bus_name, a.object_path, st.SetStatus, a.interface, a.status});
    return or_minus_one(st, c, result, st.warning, [&](PyObject* e) {
        return fill<messages::set_status_failed>(st.messages.set_status_failed,
                                                 {a.bus_name, a.object_path, a.interface, e});
    });
}

constexpr FunctionRow kRows[] = {
    function<InvokeArgs, invoke>("invoke"),
    function<StatusArgs, get_status>("get_status"),
    function<SetStatusArgs, set_status>("set_status"),
    function<TryInvokeArgs, try_invoke>("try_invoke"),
    function<StatusArgs, try_get_status>("try_get_status"),
    function<SetStatusArgs, try_set_status>("try_set_status"),
};

}  // namespace

const FunctionRows invocation_rows = rows_of(kRows);

}  // namespace orlith::rulebroker
