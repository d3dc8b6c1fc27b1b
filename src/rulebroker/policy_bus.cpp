// PolicyBus(bus, bus_name): the proxies of one remote service on one
// connection. Owns `objects` (path -> proxy); borrows nothing.
//
//   class PolicyBus:
//       def __init__(self, bus, bus_name):
//           self.objects = {}
//           self.bus_name = bus_name
//           self.bus = bus
//       def get_object(self, path):
//           if path not in self.objects:
//               self.objects[path] = self.bus.get_object(self.bus_name, path)
//           return self.objects[path]
#include "../common/attribute_items.h"
#include "../common/ordinary_class.h"
#include "state.h"
#include "surface.h"

namespace orlith::rulebroker {
namespace {

#define POLICY_BUS_INIT(ARG, OPTIONAL, TYPED) ARG(self) ARG(bus) ARG(bus_name)
ORLITH_ARGUMENTS(InitArgs, POLICY_BUS_INIT);

PyObject* init(const InitArgs& a, const Call& c) {
    State& st = state_of(c);
    Ref objects = Ref::steal(PyDict_New());
    if (!objects || PyObject_SetAttr(a.self, st.objects, objects.get()) < 0 ||
        PyObject_SetAttr(a.self, st.bus_name, a.bus_name) < 0 || PyObject_SetAttr(a.self, st.bus, a.bus) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

#define POLICY_BUS_GET_OBJECT(ARG, OPTIONAL, TYPED) ARG(self) ARG(path)
ORLITH_ARGUMENTS(GetObjectArgs, POLICY_BUS_GET_OBJECT);

PyObject* get_object(const GetObjectArgs& a, const Call& c) {
    State& st = state_of(c);
    int known = in_attribute(a.self, st.objects, a.path);
    if (known < 0)
        return nullptr;
    if (!known) {
        // The callee is looked up before its arguments, as Python evaluates
        // the call, and the store's target after it.
        Ref bus = Ref::steal(PyObject_GetAttr(a.self, st.bus));
        if (!bus)
            return nullptr;
        Ref request = Ref::steal(PyObject_GetAttr(bus.get(), st.get_object));
        if (!request)
            return nullptr;
        Ref bus_name = Ref::steal(PyObject_GetAttr(a.self, st.bus_name));
        if (!bus_name)
            return nullptr;
        Ref proxy = Ref::steal(call_with(request.get(), {bus_name.get(), a.path}));
        if (!proxy || !store_attribute_item(a.self, st.objects, a.path, proxy.get()))
            return nullptr;
    }
    return attribute_item(a.self, st.objects, a.path).release();
}

constexpr FunctionRow kRows[] = {
    function<InitArgs, init>("__init__"),
    function<GetObjectArgs, get_object>("get_object"),
};

}  // namespace

Ref make_policy_bus_class(PyObject* module) {
    return make_class(module, "PolicyBus", {"__init__", "get_object"}, {rows_of(kRows)},
                      {"bus", "bus_name", "objects"});
}

}  // namespace orlith::rulebroker
