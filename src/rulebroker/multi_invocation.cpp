// Calls of a remote member with a list of arguments, with one reconnect and
// retry after a failed direct attempt.
//
//   def invoke_multi_parameters(self, bus_name, object_path, method_name, interface,
//                               parameters, is_session_bus=False, is_retry=False, echo=True):
//       if echo:
//           logging.debug(f"INVOKE POLICY {route} BUS b:{bus_name}, ...")
//           logging.debug(f"PARAMETER: {parameters}")
//       if is_session_bus:
//           return <relay of the whole `parameters`, 9.9 s for the search results>
//       proxy = self.get_object(bus_name, object_path)
//       if is_retry:
//           return getattr(proxy, method_name)(*parameters, dbus_interface=interface, timeout=5)
//       try:
//           return getattr(proxy, method_name)(*parameters, dbus_interface=interface, timeout=5)
//       except Exception:
//           logging.warning(f"SYSTEM BUS {bus_name} EXPIRED, TRYING TO RECONNECT.")
//           self.rules.pop(bus_name, None)
//           return self.invoke_multi_parameters(bus_name, object_path, method_name, interface,
//                                               parameters, is_session_bus, is_retry=True, echo=echo)
//   def try_invoke_multi_parameters(self, bus_name, object_path, method_name, interface,
//                                   parameters, is_session_bus=False)
//       (the same through self.invoke_multi_parameters, an ordinary exception logged and -1)
//   def try_invoke_multi_parameters_throws_exception(<same arguments>)
//       (the same, nothing caught)
//
// The retry is deliberately narrow: only an ordinary exception (an error
// reply, a time-out, a stale proxy) is retried, never an interrupt or an exit
// request; a bus name whose entry another thread already dropped still gets
// its retry; and the retry keeps the caller's `echo`, so parameters a caller
// kept out of the log stay out of it.
#include "../common/builtin_getattr.h"
#include "../common/star_arguments.h"
#include "../common/vectorcall.h"
#include "records.h"
#include "remote_call.h"
#include "rows.h"

namespace orlith::rulebroker {
namespace {

// The try_ forms take the same but `is_retry` and `echo`.
#define TRY_INVOKE_MULTI(ARG, OPTIONAL, TYPED)                                                     \
    ARG(self) ARG(bus_name) ARG(object_path) ARG(method_name) ARG(interface) ARG(parameters) \
    OPTIONAL(is_session_bus, False)
#define INVOKE_MULTI(ARG, OPTIONAL, TYPED) \
    TRY_INVOKE_MULTI(ARG, OPTIONAL, TYPED) OPTIONAL(is_retry, False) OPTIONAL(echo, True)
ORLITH_ARGUMENTS(InvokeMultiArgs, INVOKE_MULTI);
ORLITH_ARGUMENTS(TryInvokeMultiArgs, TRY_INVOKE_MULTI);

// getattr(proxy, method_name)(*parameters, dbus_interface=interface, timeout=5)
PyObject* attempt(State& st, const InvokeMultiArgs& a, PyObject* proxy) {
    Ref member = builtin_getattr(proxy, a.method_name);
    if (!member)
        return nullptr;
    Ref args = star_arguments(member.get(), a.parameters);
    if (!args)
        return nullptr;
    return call_with_options(st, member.get(), args.get(), a.interface, st.call_timeout);
}

// The except block of the guarded attempt, run while its error is handled.
PyObject* reconnect_and_retry(State& st, const Call& c, const InvokeMultiArgs& a) {
    if (!log_at(st, c, st.warning, fill<messages::reconnect>(st.messages.reconnect, {a.bus_name})))
        return nullptr;
    Ref rules = Ref::steal(PyObject_GetAttr(a.self, st.rules));
    if (!rules)
        return nullptr;
    Ref dropped = Ref::steal(call_method(rules.get(), st.pop, a.bus_name, Py_None));
    if (!dropped)
        return nullptr;
    Ref retry = Ref::steal(PyObject_GetAttr(a.self, st.invoke_multi_parameters));
    if (!retry)
        return nullptr;
    Ref args = tuple_of({a.bus_name, a.object_path, a.method_name, a.interface, a.parameters, a.is_session_bus});
    if (!args)
        return nullptr;
    Ref options = dict_of({st.is_retry, st.echo}, {Py_True, a.echo});
    if (!options)
        return nullptr;
    return PyObject_Call(retry.get(), args.get(), options.get());
}

PyObject* invoke_multi_parameters(const InvokeMultiArgs& a, const Call& c) {
    State& st = state_of(c);
    int session = PyObject_IsTrue(a.is_session_bus);
    if (session < 0)
        return nullptr;
    int echo = PyObject_IsTrue(a.echo);
    if (echo < 0)
        return nullptr;
    if (echo && (!log_heading(st, c, session, target_of(a)) ||
                 !log_at(st, c, st.debug, fill<messages::parameter_list>(st.messages.parameter_list, {a.parameters}))))
        return nullptr;
    if (session)
        return relay(st, c, target_of(a), a.parameters, true);

    Ref proxy = Ref::steal(call_own_method(c, a.self, st.rulebroker_class, st.get_object, {a.bus_name, a.object_path}));
    if (!proxy)
        return nullptr;
    int is_retry = PyObject_IsTrue(a.is_retry);
    if (is_retry < 0)
        return nullptr;
    if (is_retry)
        return attempt(st, a, proxy.get());
    return except_ordinary(attempt(st, a, proxy.get()), [&](PyObject*) { return reconnect_and_retry(st, c, a); });
}

PyObject* call_invoke_multi_parameters(State& st, const Call& c, const TryInvokeMultiArgs& a) {
    return call_own_method(c, a.self, st.rulebroker_class, st.invoke_multi_parameters,
                           {a.bus_name, a.object_path, a.method_name, a.interface, a.parameters, a.is_session_bus});
}

PyObject* try_invoke_multi_parameters(const TryInvokeMultiArgs& a, const Call& c) {
    State& st = state_of(c);
    PyObject* result = call_invoke_multi_parameters(st, c, a);
    return or_failure_result(st, c, result, st.error, [&](PyObject* e) {
        return fill<messages::multi_invocation_error>(
            st.messages.multi_invocation_error,
            {a.bus_name, a.object_path, a.method_name, a.interface, a.parameters, e});
    });
}

PyObject* try_invoke_multi_parameters_throws_exception(const TryInvokeMultiArgs& a, const Call& c) {
    return call_invoke_multi_parameters(state_of(c), c, a);
}

constexpr FunctionRow kRows[] = {
    function<InvokeMultiArgs, invoke_multi_parameters>("invoke_multi_parameters"),
    function<TryInvokeMultiArgs, try_invoke_multi_parameters>("try_invoke_multi_parameters"),
    function<TryInvokeMultiArgs, try_invoke_multi_parameters_throws_exception>(
        "try_invoke_multi_parameters_throws_exception"),
};

}  // namespace

const FunctionRows multi_invocation_rows = rows_of(kRows);

}  // namespace orlith::rulebroker
