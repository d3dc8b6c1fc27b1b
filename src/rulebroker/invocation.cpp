// Calls of a remote member with one argument, directly over the system bus
// or relayed to the policy responder, and the status shortcuts.
//
//   Rulebroker.invoke(self, bus_name, object_path, method_name, interface, parameter,
//                     is_session_bus=False, is_retry=False)
//   Rulebroker.get_status(self, bus_name, object_path, interface)
//   Rulebroker.set_status(self, bus_name, object_path, interface, status)
//   Rulebroker.try_invoke(self, bus_name, object_path, method_name, interface, parameter,
//                         is_session_bus=False)
//   Rulebroker.try_get_status(self, bus_name, object_path, interface)
//   Rulebroker.try_set_status(self, bus_name, object_path, interface, status)
//
// Everything reaches the bus through `invoke`, called on self, so that a
// subclass or a patched instance sees every call.
#include "bodies.h"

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

PyObject* relay(State& st, const Call& c, PyObject* parameters, bool search_results_wait) {
    PyObject *bus_name = c[1], *object_path = c[2], *method_name = c[3], *interface = c[4];
    Ref responder = responder_proxy(st, c[0]);
    if (!responder)
        return nullptr;
    Ref middleman = Ref::steal(PyObject_GetAttr(responder.get(), st.middleman));
    if (!middleman)
        return nullptr;
    Ref request = dict_of({st.bus_name, st.object_path, st.method_name, st.interface, st.parameters},
                          {bus_name, object_path, method_name, interface, parameters});
    if (!request)
        return nullptr;
    int long_wait = 0;
    if (search_results_wait) {
        long_wait = PyObject_RichCompareBool(bus_name, st.search_results_name, Py_EQ);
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

PyObject* Rulebroker_invoke(const Call& c) {
    State& st = state_of(c);
    PyObject *self = c[0], *bus_name = c[1], *object_path = c[2], *method_name = c[3], *interface = c[4],
             *parameter = c[5];
    int relayed = PyObject_IsTrue(c[6]);
    if (relayed < 0)
        return nullptr;
    if (!log_at(st, c, st.debug, call_heading(st, relayed, bus_name, object_path, method_name, interface)))
        return nullptr;

    if (relayed) {
        Ref parameters = Ref::steal(PyList_New(0));
        if (!parameters || PyList_Append(parameters.get(), parameter) < 0)
            return nullptr;
        return relay(st, c, parameters.get(), false);
    }

    Ref proxy = Ref::steal(call_own_method(self, st.rulebroker_class, st.get_object, {bus_name, object_path}));
    if (!proxy)
        return nullptr;
    Ref member = Ref::steal(PyObject_GetAttr(proxy.get(), method_name));
    if (!member)
        return nullptr;
    Ref args = tuple_of({parameter});
    if (!args)
        return nullptr;
    return call_with_options(st, member.get(), args.get(), interface, st.five);
}

PyObject* Rulebroker_get_status(const Call& c) {
    State& st = state_of(c);
    return call_own_method(c[0], st.rulebroker_class, st.invoke, {c[1], c[2], st.GetStatus, c[3], Py_None});
}

PyObject* Rulebroker_set_status(const Call& c) {
    State& st = state_of(c);
    return call_own_method(c[0], st.rulebroker_class, st.invoke, {c[1], c[2], st.SetStatus, c[3], c[4]});
}

PyObject* Rulebroker_try_invoke(const Call& c) {
    State& st = state_of(c);
    PyObject *bus_name = c[1], *object_path = c[2], *method_name = c[3], *interface = c[4];
    PyObject* result = call_own_method(c[0], st.rulebroker_class, st.invoke,
                                       {bus_name, object_path, method_name, interface, c[5], c[6]});
    return or_minus_one(st, c, result, st.error, [&](PyObject* e) {
        return concat({st.t_invocation_error, bus_name, st.t_p, object_path, st.t_m, method_name, st.t_i, interface,
                       st.t_dash, e});
    });
}

PyObject* Rulebroker_try_get_status(const Call& c) {
    State& st = state_of(c);
    PyObject *bus_name = c[1], *object_path = c[2], *interface = c[3];
    PyObject* result =
        call_own_method(c[0], st.rulebroker_class, st.invoke, {bus_name, object_path, st.GetStatus, interface, Py_None});
    return or_minus_one(st, c, result, st.warning, [&](PyObject* e) {
        return concat({st.t_get_status_failed, bus_name, st.t_p, object_path, st.t_i, interface, st.t_dash, e});
    });
}

PyObject* Rulebroker_try_set_status(const Call& c) {
    State& st = state_of(c);
    PyObject *bus_name = c[1], *object_path = c[2], *interface = c[3];
    PyObject* result =
        call_own_method(c[0], st.rulebroker_class, st.invoke, {bus_name, object_path, st.SetStatus, interface, c[4]});
    return or_minus_one(st, c, result, st.warning, [&](PyObject* e) {
        return concat({st.t_set_status_failed, bus_name, st.t_p, object_path, st.t_i, interface, st.t_dash, e});
    });
}

}  // namespace orlith::rulebroker
