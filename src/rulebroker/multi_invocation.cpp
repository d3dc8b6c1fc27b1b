// Calls of a remote member with a list of arguments, with one reconnect and
// retry after a failed direct attempt.
//
//   Rulebroker.invoke_multi_parameters(self, bus_name, object_path, method_name, interface,
//                                      parameters, is_session_bus=False, is_retry=False, echo=True)
//   Rulebroker.try_invoke_multi_parameters(self, bus_name, object_path, method_name, interface,
//                                          parameters, is_session_bus=False)
//   Rulebroker.try_invoke_multi_parameters_throws_exception(<same arguments>)
//
// The retry is deliberately narrow: only an ordinary exception (an error
// reply, a time-out, a stale proxy) is retried, never an interrupt or an exit
// request; a bus name whose entry another thread already dropped still gets
// its retry; and the retry keeps the caller's `echo`, so parameters a caller
// kept out of the log stay out of it.
#include "bodies.h"

namespace orlith::rulebroker {
namespace {

bool echo_call(State& st, const Call& c, bool relay, PyObject* parameters) {
    PyObject *bus_name = c[1], *object_path = c[2], *method_name = c[3], *interface = c[4];
    return log_at(st, c, st.debug, call_heading(st, relay, bus_name, object_path, method_name, interface)) &&
           log_at(st, c, st.debug, concat({st.t_parameter, parameters}));
}

// getattr(proxy, method_name)(*parameters, dbus_interface=interface, timeout=5)
PyObject* attempt(State& st, const Call& c, PyObject* proxy) {
    Ref member = Ref::steal(PyObject_GetAttr(proxy, c[3]));
    if (!member)
        return nullptr;
    Ref args = star_arguments(member.get(), c[5]);
    if (!args)
        return nullptr;
    return call_with_options(st, member.get(), args.get(), c[4], st.five);
}

PyObject* reconnect_and_retry(State& st, const Call& c, CaughtError& failure) {
    PyObject *self = c[0], *bus_name = c[1];
    HandlingScope handling(failure);
    if (!log_at(st, c, st.warning, concat({st.t_system_bus, bus_name, st.t_expired})))
        return nullptr;
    Ref rules = Ref::steal(PyObject_GetAttr(self, st.rules));
    if (!rules)
        return nullptr;
    Ref dropped = Ref::steal(PyObject_CallMethodObjArgs(rules.get(), st.pop, bus_name, Py_None, nullptr));
    if (!dropped)
        return nullptr;
    Ref retry = Ref::steal(PyObject_GetAttr(self, st.invoke_multi_parameters));
    if (!retry)
        return nullptr;
    Ref args = tuple_of({bus_name, c[2], c[3], c[4], c[5], c[6]});
    if (!args)
        return nullptr;
    Ref options = dict_of({st.is_retry, st.echo}, {Py_True, c[8]});
    if (!options)
        return nullptr;
    return PyObject_Call(retry.get(), args.get(), options.get());
}

}  // namespace

PyObject* Rulebroker_invoke_multi_parameters(const Call& c) {
    State& st = state_of(c);
    PyObject *self = c[0], *bus_name = c[1], *object_path = c[2];
    int session = PyObject_IsTrue(c[6]);
    if (session < 0)
        return nullptr;
    int echo = PyObject_IsTrue(c[8]);
    if (echo < 0)
        return nullptr;
    if (echo && !echo_call(st, c, session != 0, c[5]))
        return nullptr;
    if (session)
        return relay(st, c, c[5], true);

    Ref proxy = Ref::steal(call_own_method(self, st.rulebroker_class, st.get_object, {bus_name, object_path}));
    if (!proxy)
        return nullptr;
    int is_retry = PyObject_IsTrue(c[7]);
    if (is_retry < 0)
        return nullptr;
    PyObject* reply = attempt(st, c, proxy.get());
    if (reply || is_retry)
        return reply;
    CaughtError failure = CaughtError::fetch();
    if (!failure.is_ordinary())
        return failure.restore();
    return reconnect_and_retry(st, c, failure);
}

PyObject* Rulebroker_try_invoke_multi_parameters(const Call& c) {
    State& st = state_of(c);
    PyObject *bus_name = c[1], *object_path = c[2], *method_name = c[3], *interface = c[4], *parameters = c[5];
    PyObject* result = call_own_method(c[0], st.rulebroker_class, st.invoke_multi_parameters,
                                       {bus_name, object_path, method_name, interface, parameters, c[6]});
    return or_minus_one(st, c, result, st.error, [&](PyObject* e) {
        return concat({st.t_multi_error, bus_name, st.t_path, object_path, st.t_method, method_name, st.t_interface,
                       interface, st.t_param, parameters, st.t_dash, e});
    });
}

PyObject* Rulebroker_try_invoke_multi_parameters_throws_exception(const Call& c) {
    State& st = state_of(c);
    return call_own_method(c[0], st.rulebroker_class, st.invoke_multi_parameters, {c[1], c[2], c[3], c[4], c[5], c[6]});
}

}  // namespace orlith::rulebroker
