// The invoker class, bound by the module as Singleton(<class Rulebroker>).
// An instance owns `system_bus` (its one connection), `rules` (bus name ->
// PolicyBus on that connection) and `cache` (bus names known to exist).
//
//   class Rulebroker:
//       def __init__(self):
//           self.system_bus = dbus.SystemBus()
//           self.rules = {}
//           self.cache = set()
//       def get_object(self, bus_name, object_path):
//           system_bus = self.system_bus
//           if bus_name not in self.rules:
//               self.rules[bus_name] = PolicyBus(system_bus, bus_name)
//           return self.rules[bus_name].get_object(object_path)
//
// and the class itself: its methods in definition order, from the files
// that define them.
#include "../common/attribute_items.h"
#include "../common/ordinary_class.h"
#include "../common/vectorcall.h"
#include "state.h"
#include "rows.h"
#include "surface.h"

namespace orlith::rulebroker {
namespace {

PyObject* init(const SelfArgs& a, const Call& c) {
    State& st = state_of(c);
    Ref dbus = global(c, st.dbus);
    if (!dbus)
        return nullptr;
    Ref system_bus = Ref::steal(call_method(dbus.get(), st.SystemBus));
    if (!system_bus || PyObject_SetAttr(a.self, st.system_bus, system_bus.get()) < 0)
        return nullptr;
    Ref rules = Ref::steal(PyDict_New());
    if (!rules || PyObject_SetAttr(a.self, st.rules, rules.get()) < 0)
        return nullptr;
    Ref cache = Ref::steal(PySet_New(nullptr));
    if (!cache || PyObject_SetAttr(a.self, st.cache, cache.get()) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

#define GET_OBJECT(ARG, OPTIONAL, TYPED) ARG(self) ARG(bus_name) ARG(object_path)
ORLITH_ARGUMENTS(GetObjectArgs, GET_OBJECT);

PyObject* get_object(const GetObjectArgs& a, const Call& c) {
    State& st = state_of(c);
    Ref system_bus = Ref::steal(PyObject_GetAttr(a.self, st.system_bus));
    if (!system_bus)
        return nullptr;
    int known = in_attribute(a.self, st.rules, a.bus_name);
    if (known < 0)
        return nullptr;
    if (!known) {
        Ref policy_bus_class = global(c, st.PolicyBus);
        if (!policy_bus_class)
            return nullptr;
        Ref made = Ref::steal(call_with(policy_bus_class.get(), {system_bus.get(), a.bus_name}));
        if (!made || !store_attribute_item(a.self, st.rules, a.bus_name, made.get()))
            return nullptr;
    }
    Ref wrapper = attribute_item(a.self, st.rules, a.bus_name);
    if (!wrapper)
        return nullptr;
    return call_own_method(c, wrapper.get(), st.policy_bus_class, st.get_object, {a.object_path});
}

constexpr FunctionRow kRows[] = {
    function<SelfArgs, init>("__init__"),
    function<GetObjectArgs, get_object>("get_object"),
};

}  // namespace

const FunctionRows rulebroker_rows = rows_of(kRows);

Ref make_rulebroker_class(PyObject* module) {
    // The definition order, which callers see in the class's namespace.
    return make_class(module, "Rulebroker",
                      {"__init__", "select_object", "select_object_and_parameters", "get_object", "invoke",
                       "invoke_multi_parameters", "get_status", "set_status", "try_invoke",
                       "try_invoke_multi_parameters", "try_invoke_multi_parameters_throws_exception",
                       "try_get_status", "try_set_status"},
                      {rulebroker_rows, invocation_rows, multi_invocation_rows, selection_rows},
                      {"cache", "rules", "system_bus"});
}

}  // namespace orlith::rulebroker
