// The invoker class, bound by the module as Singleton(<class Rulebroker>).
// An instance owns `system_bus` (its one connection), `rules` (bus name ->
// PolicyBus on that connection) and `cache` (bus names known to exist).
//
//   Rulebroker.__init__(self)
//   Rulebroker.get_object(self, bus_name, object_path)
// and, in definition order with the other files' bodies, the method table.
#include "bodies.h"
#include "classes.h"

namespace orlith::rulebroker {

PyObject* Rulebroker_init(const Call& c) {
    State& st = state_of(c);
    PyObject* self = c[0];
    Ref dbus = global(c, st.dbus);
    if (!dbus)
        return nullptr;
    Ref system_bus = Ref::steal(PyObject_CallMethodObjArgs(dbus.get(), st.SystemBus, nullptr));
    if (!system_bus || PyObject_SetAttr(self, st.system_bus, system_bus.get()) < 0)
        return nullptr;
    Ref rules = Ref::steal(PyDict_New());
    if (!rules || PyObject_SetAttr(self, st.rules, rules.get()) < 0)
        return nullptr;
    Ref cache = Ref::steal(PySet_New(nullptr));
    if (!cache || PyObject_SetAttr(self, st.cache, cache.get()) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* Rulebroker_get_object(const Call& c) {
    State& st = state_of(c);
    PyObject *self = c[0], *bus_name = c[1], *object_path = c[2];
    Ref system_bus = Ref::steal(PyObject_GetAttr(self, st.system_bus));
    if (!system_bus)
        return nullptr;
    Ref rules = Ref::steal(PyObject_GetAttr(self, st.rules));
    if (!rules)
        return nullptr;
    PyObject* entry;
    int known = contains(rules.get(), bus_name, entry);
    if (known < 0)
        return nullptr;
    // Owned: the lookup on the wrapper may run code that drops it from `rules`.
    Ref wrapper = Ref::borrow(entry);
    if (!wrapper) {
        if (!known) {
            Ref policy_bus_class = global(c, st.PolicyBus);
            if (!policy_bus_class)
                return nullptr;
            Ref made = Ref::steal(PyObject_CallFunctionObjArgs(policy_bus_class.get(), system_bus.get(), bus_name, nullptr));
            if (!made || PyObject_SetItem(rules.get(), bus_name, made.get()) < 0)
                return nullptr;
        }
        wrapper = Ref::steal(PyObject_GetItem(rules.get(), bus_name));
        if (!wrapper)
            return nullptr;
    }
    return call_own_method(wrapper.get(), st.policy_bus_class, st.get_object, {object_path});
}

namespace {

// The selection methods declare their names "unicode" and their lists "list".
constexpr Param text_param(const char* name) { return Param{name, Default::Required, "unicode", "str"}; }
constexpr Param list_param(const char* name) { return Param{name, Default::Required, "list", "list"}; }

constexpr Param kSelf[] = {{"self"}};
constexpr Param kSelectObject[] = {
    {"self"},
    text_param("bus_name"),
    text_param("object_path"),
    text_param("method"),
    text_param("interface"),
    text_param("alternative_bus_name"),
    text_param("alternative_object_path"),
    text_param("alternative_method"),
    text_param("alternative_interface"),
    {"is_session_bus", Default::False},
};
constexpr Param kSelectObjectAndParameters[] = {
    {"self"},
    text_param("bus_name"),
    text_param("object_path"),
    text_param("method"),
    text_param("interface"),
    list_param("parameters"),
    text_param("alternative_bus_name"),
    text_param("alternative_object_path"),
    text_param("alternative_method"),
    text_param("alternative_interface"),
    list_param("alternative_parameters"),
    {"is_session_bus", Default::False},
};
constexpr Param kGetObject[] = {{"self"}, {"bus_name"}, {"object_path"}};
constexpr Param kInvoke[] = {
    {"self"},      {"bus_name"}, {"object_path"}, {"method_name"}, {"interface"}, {"parameter"},
    {"is_session_bus", Default::False}, {"is_retry", Default::False},
};
constexpr Param kInvokeMulti[] = {
    {"self"},      {"bus_name"}, {"object_path"}, {"method_name"}, {"interface"}, {"parameters"},
    {"is_session_bus", Default::False}, {"is_retry", Default::False}, {"echo", Default::True},
};
constexpr Param kGetStatus[] = {{"self"}, {"bus_name"}, {"object_path"}, {"interface"}};
constexpr Param kSetStatus[] = {{"self"}, {"bus_name"}, {"object_path"}, {"interface"}, {"status"}};
constexpr Param kTryInvoke[] = {
    {"self"}, {"bus_name"}, {"object_path"}, {"method_name"}, {"interface"}, {"parameter"},
    {"is_session_bus", Default::False},
};
constexpr Param kTryInvokeMulti[] = {
    {"self"}, {"bus_name"}, {"object_path"}, {"method_name"}, {"interface"}, {"parameters"},
    {"is_session_bus", Default::False},
};

constexpr MethodSpec kRulebrokerMethods[] = {
    method("__init__", Rulebroker_init, kSelf),
    method("select_object", Rulebroker_select_object, kSelectObject),
    method("select_object_and_parameters", Rulebroker_select_object_and_parameters, kSelectObjectAndParameters),
    method("get_object", Rulebroker_get_object, kGetObject),
    method("invoke", Rulebroker_invoke, kInvoke),
    method("invoke_multi_parameters", Rulebroker_invoke_multi_parameters, kInvokeMulti),
    method("get_status", Rulebroker_get_status, kGetStatus),
    method("set_status", Rulebroker_set_status, kSetStatus),
    method("try_invoke", Rulebroker_try_invoke, kTryInvoke),
    method("try_invoke_multi_parameters", Rulebroker_try_invoke_multi_parameters, kTryInvokeMulti),
    method("try_invoke_multi_parameters_throws_exception", Rulebroker_try_invoke_multi_parameters_throws_exception,
           kTryInvokeMulti),
    method("try_get_status", Rulebroker_try_get_status, kGetStatus),
    method("try_set_status", Rulebroker_try_set_status, kSetStatus),
};

}  // namespace

Ref make_rulebroker_class(const MethodContext& ctx) {
    return make_class(ctx, "Rulebroker", kRulebrokerMethods);
}

}  // namespace orlith::rulebroker
