// PolicyBus(bus, bus_name): the proxies of one remote service on one
// connection. Owns `objects` (path -> proxy); borrows nothing.
//
//   PolicyBus.__init__(self, bus, bus_name)
//   PolicyBus.get_object(self, path)
#include "bodies.h"
#include "classes.h"

namespace orlith::rulebroker {

PyObject* PolicyBus_init(const Call& c) {
    State& st = state_of(c);
    PyObject *self = c[0], *bus = c[1], *bus_name = c[2];
    Ref objects = Ref::steal(PyDict_New());
    if (!objects || PyObject_SetAttr(self, st.objects, objects.get()) < 0 ||
        PyObject_SetAttr(self, st.bus_name, bus_name) < 0 || PyObject_SetAttr(self, st.bus, bus) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* PolicyBus_get_object(const Call& c) {
    State& st = state_of(c);
    PyObject *self = c[0], *path = c[1];
    Ref objects = Ref::steal(PyObject_GetAttr(self, st.objects));
    if (!objects)
        return nullptr;
    PyObject* entry;
    int known = contains(objects.get(), path, entry);
    if (known < 0)
        return nullptr;
    if (entry) {
        Py_INCREF(entry);
        return entry;
    }
    if (!known) {
        // self.bus.get_object(self.bus_name, path): the callee is looked up
        // before its arguments, as Python evaluates the call.
        Ref bus = Ref::steal(PyObject_GetAttr(self, st.bus));
        if (!bus)
            return nullptr;
        Ref get_object = Ref::steal(PyObject_GetAttr(bus.get(), st.get_object));
        if (!get_object)
            return nullptr;
        Ref bus_name = Ref::steal(PyObject_GetAttr(self, st.bus_name));
        if (!bus_name)
            return nullptr;
        Ref proxy = Ref::steal(PyObject_CallFunctionObjArgs(get_object.get(), bus_name.get(), path, nullptr));
        if (!proxy || PyObject_SetItem(objects.get(), path, proxy.get()) < 0)
            return nullptr;
    }
    return PyObject_GetItem(objects.get(), path);
}

namespace {
constexpr Param kInitParams[] = {{"self"}, {"bus"}, {"bus_name"}};
constexpr Param kGetObjectParams[] = {{"self"}, {"path"}};
constexpr MethodSpec kPolicyBusMethods[] = {
    method("__init__", PolicyBus_init, kInitParams),
    method("get_object", PolicyBus_get_object, kGetObjectParams),
};
}  // namespace

Ref make_policy_bus_class(const MethodContext& ctx) {
    return make_class(ctx, "PolicyBus", kPolicyBusMethods);
}

}  // namespace orlith::rulebroker
