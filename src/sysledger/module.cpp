// orlith.module.sysledger: who the host is (host name, readable release
// name, last upgrade version).
//
// Import does what this Python would, and opens nothing:
//
//     from orlith.lib.singleton import Singleton
//     from orlith.lib.deployment import ConfigurationSingleton
//     import dbus, logging, re
//     from orlith.module.utils import get_distro, call_dbus_method
//     def get_readable_distro(): ...
//     def get_upgrade_version(): ...
//     class Sysledger: ...           # the class itself gets no module name
//     Sysledger = Singleton(Sysledger)
//
// The module state (state.h) owns the interned names; the namespace owns the
// imported modules and names, so a test can swap them.
#include "surface.h"

namespace orlith::sysledger {
namespace {

bool init_state(State& st, PyObject* module) {
    if (!init_common_state(st.common, module, "orlith.module.sysledger.function"))
        return false;
    SYSLEDGER_STRINGS(ORLITH_INTERN_FIELD)
    SYSLEDGER_OBJECTS(ORLITH_MAKE_FIELD)
    return true;
}

int sysledger_exec(PyObject* module) {
    auto* st = static_cast<State*>(PyModule_GetState(module));
    if (!st)
        return -1;
    read_running_interpreter();
    if (!import_names_into(module, "orlith.lib.singleton", {"Singleton"}) ||
        !import_names_into(module, "orlith.lib.deployment", {"ConfigurationSingleton"}) ||
        !import_into(module, "dbus") || !import_into(module, "logging") || !import_into(module, "re") ||
        !import_names_into(module, "orlith.module.utils", {"get_distro", "call_dbus_method"}))
        return -1;
    if (!init_state(*st, module))
        return -1;
    if (!add_release_functions(module))
        return -1;
    Ref ledger = make_sysledger_class(module);
    if (!ledger)
        return -1;
    return bind_wrapped(module, st->common, "Singleton", "Sysledger", ledger.get()) ? 0 : -1;
}

PyModuleDef_Slot sysledger_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(sysledger_exec)},
    {0, nullptr},
};

PyModuleDef sysledger_module = {
    PyModuleDef_HEAD_INIT,
    "sysledger",
    "Identity of the host: host name, release name and upgrade version.",
    sizeof(State),
    nullptr,
    sysledger_slots,
    traverse_state<State>,
    clear_state<State>,
    free_state<State>,
};

}  // namespace
}  // namespace orlith::sysledger

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_sysledger() {
    return PyModuleDef_Init(&orlith::sysledger::sysledger_module);
}
