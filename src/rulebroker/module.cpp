// orlith.module.rulebroker.rulebroker: the agent's client for remote D-Bus
// methods, above all the device monitor's policy services.
//
// Import does what this Python would, and opens nothing:
//
//     from orlith.lib.singleton import Singleton
//     import dbus, json
//     import logging
//     class PolicyBus: ...
//     class Rulebroker: ...          # the class itself gets no module name
//     Rulebroker = Singleton(Rulebroker)
//
// The module state (state.h) owns the interned names and split messages;
// the namespace owns the imported modules, so a test can swap them.
#include "surface.h"

namespace orlith::rulebroker {
namespace {

bool init_state(State& st, PyObject* module) {
    if (!init_common_state(st.common, module, "orlith.module.rulebroker.rulebroker.function"))
        return false;
    RULEBROKER_STRINGS(ORLITH_INTERN_FIELD)
#define RULEBROKER_SPLIT(field, text)                                     \
    if (!(st.messages.field = split_message(messages::field).release())) \
        return false;
    RULEBROKER_MESSAGES(RULEBROKER_SPLIT)
#undef RULEBROKER_SPLIT
    RULEBROKER_NUMBERS(ORLITH_MAKE_FIELD)
    return true;
}

int rulebroker_exec(PyObject* module) {
    auto* st = static_cast<State*>(PyModule_GetState(module));
    if (!st)
        return -1;
    read_running_interpreter();
    if (!import_names_into(module, "orlith.lib.singleton", {"Singleton"}) || !import_into(module, "dbus") ||
        !import_into(module, "json") || !import_into(module, "logging"))
        return -1;
    if (!init_state(*st, module))
        return -1;
    Ref policy_bus = make_policy_bus_class(module);
    if (!policy_bus || !set_module_attr(module, "PolicyBus", policy_bus.get()))
        return -1;
    if (!know_class(st->policy_bus_class, policy_bus.get()))
        return -1;
    Ref invoker = make_rulebroker_class(module);
    if (!invoker)
        return -1;
    if (!know_class(st->rulebroker_class, invoker.get()))
        return -1;
    return bind_wrapped(module, st->common, "Singleton", "Rulebroker", invoker.get()) ? 0 : -1;
}

PyModuleDef_Slot rulebroker_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(rulebroker_exec)},
    {0, nullptr},
};

PyModuleDef rulebroker_module = {
    PyModuleDef_HEAD_INIT,
    "rulebroker",
    "Client for remote D-Bus methods of the policy services.",
    sizeof(State),
    nullptr,
    rulebroker_slots,
    traverse_state<State>,
    clear_state<State>,
    free_state<State>,
};

}  // namespace
}  // namespace orlith::rulebroker

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_rulebroker() {
    return PyModuleDef_Init(&orlith::rulebroker::rulebroker_module);
}
