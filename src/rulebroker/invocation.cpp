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
#include "../common/builtin_getattr.h"
#include "records.h"
#include "remote_call.h"
#include "rows.h"

namespace orlith::rulebroker {

namespace {

// try_invoke takes the same but `is_retry`.
#define TRY_INVOKE(ARG, OPTIONAL, TYPED)                                                          \
    ARG(self) ARG(bus_name) ARG(object_path) ARG(method_name) ARG(interface) ARG(parameter) \
    OPTIONAL(is_session_bus, False)
#define INVOKE(ARG, OPTIONAL, TYPED) TRY_INVOKE(ARG, OPTIONAL, TYPED) OPTIONAL(is_retry, False)
ORLITH_ARGUMENTS(InvokeArgs, INVOKE);
ORLITH_ARGUMENTS(TryInvokeArgs, TRY_INVOKE);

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
    Ref member = builtin_getattr(proxy.get(), a.method_name);
    if (!member)
        return nullptr;
    Ref args = tuple_of({a.parameter});
    if (!args)
        return nullptr;
    return call_with_options(st, member.get(), args.get(), a.interface, st.call_timeout);
}

#define STATUS(ARG, OPTIONAL, TYPED) ARG(self) ARG(bus_name) ARG(object_path) ARG(interface)
ORLITH_ARGUMENTS(StatusArgs, STATUS);

#define SET_STATUS(ARG, OPTIONAL, TYPED) STATUS(ARG, OPTIONAL, TYPED) ARG(status)
ORLITH_ARGUMENTS(SetStatusArgs, SET_STATUS);

// The one argument of a fixed-member call: None for a query, the caller's
// value for a setter.
PyObject* argument_of(const StatusArgs&) { return Py_None; }
PyObject* argument_of(const SetStatusArgs& a) { return a.status; }

// self.invoke(bus_name, object_path, <Member>, interface, <argument>)
template <PyObject* State::*Member, class Args>
PyObject* invoke_member(State& st, const Args& a, const Call& c) {
    return call_own_method(c, a.self, st.rulebroker_class, st.invoke,
                           {a.bus_name, a.object_path, st.*Member, a.interface, argument_of(a)});
}

// get_status and set_status: `invoke` with a fixed member.
template <PyObject* State::*Member, class Args>
PyObject* member_call(const Args& a, const Call& c) {
    return invoke_member<Member>(state_of(c), a, c);
}

// Their try_ forms: an ordinary exception becomes the warning record
// `Message` (its pieces in st.messages.*Pieces) and -1.
template <PyObject* State::*Member, const MessageText& Message, PyObject* Messages::*Pieces, class Args>
PyObject* try_member_call(const Args& a, const Call& c) {
    State& st = state_of(c);
    return or_failure_result(st, c, invoke_member<Member>(st, a, c), st.warning, [&](PyObject* e) {
        return fill<Message>(st.messages.*Pieces, {a.bus_name, a.object_path, a.interface, e});
    });
}

PyObject* try_invoke(const TryInvokeArgs& a, const Call& c) {
    State& st = state_of(c);
    PyObject* result = call_own_method(c, a.self, st.rulebroker_class, st.invoke,
                                       {a.bus_name, a.object_path, a.method_name, a.interface, a.parameter,
                                        a.is_session_bus});
    return or_failure_result(st, c, result, st.error, [&](PyObject* e) {
        return fill<messages::invocation_error>(st.messages.invocation_error,
                                                {a.bus_name, a.object_path, a.method_name, a.interface, e});
    });
}

constexpr FunctionRow kRows[] = {
    function<InvokeArgs, invoke>("invoke"),
    function<StatusArgs, member_call<&State::GetStatus>>("get_status"),
    function<SetStatusArgs, member_call<&State::SetStatus>>("set_status"),
    function<TryInvokeArgs, try_invoke>("try_invoke"),
    function<StatusArgs, try_member_call<&State::GetStatus, messages::get_status_failed,
                                         &Messages::get_status_failed>>("try_get_status"),
    function<SetStatusArgs, try_member_call<&State::SetStatus, messages::set_status_failed,
                                            &Messages::set_status_failed>>("try_set_status"),
};

}  // namespace

const FunctionRows invocation_rows = rows_of(kRows);

}  // namespace orlith::rulebroker
