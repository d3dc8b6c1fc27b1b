#include "remote_call.h"

#include "../common/vectorcall.h"

namespace orlith::rulebroker {

Ref responder_proxy(State& st, PyObject* self) {
    Ref system_bus = Ref::steal(PyObject_GetAttr(self, st.system_bus));
    if (!system_bus)
        return Ref();
    return Ref::steal(
        call_method(system_bus.get(), st.get_object, st.responder_name, st.responder_path));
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
    return Ref::steal(call_method(json.get(), st.dumps, obj));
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
        // Python equality can run code and fail, so -1 is passed on as an error rather than read
        // as a match.
        long_wait = PyObject_RichCompareBool(t.bus_name, st.search_results_name, Py_EQ);
        if (long_wait < 0)
            return nullptr;
    }
    // Parameters that json.dumps rejects end the relay here, before the middleman is called.
    Ref text = json_dumps(st, c, request.get());
    if (!text)
        return nullptr;
    Ref args = tuple_of({text.get()});
    if (!args)
        return nullptr;
    // The interface option names the responder, whose member is being called; the target's own
    // interface travels inside the JSON text.
    return call_with_options(st, middleman.get(), args.get(), st.responder_name,
                             long_wait ? st.search_results_timeout : st.call_timeout);
}

}  // namespace orlith::rulebroker
