// The host identity class, bound by the module as Singleton(<class Sysledger>).
// An instance owns `config` (a reference to the agent's configuration
// object), `system_bus` (its connection) and `hostnamed` (the host-name
// service's proxy, which nothing here calls).
//
//   Sysledger.__init__(self)
//   Sysledger.get_hostname(self)
#include "../common/context.h"
#include "../common/ordinary_class.h"
#include "../common/vectorcall.h"
#include "surface.h"

namespace orlith::sysledger {
namespace {

PyObject* init(const SelfArgs& a, const Call& c) {
    State& st = state_of(c);
    PyObject* self = a.self;
    Ref configuration = global(c, st.ConfigurationSingleton);
    if (!configuration)
        return nullptr;
    Ref shared = Ref::steal(call_function(configuration.get()));
    if (!shared)
        return nullptr;
    Ref config = Ref::steal(PyObject_GetAttr(shared.get(), st.configobj));
    if (!config || PyObject_SetAttr(self, st.config, config.get()) < 0)
        return nullptr;

    Ref dbus = global(c, st.dbus);
    if (!dbus)
        return nullptr;
    Ref system_bus = Ref::steal(call_method(dbus.get(), st.SystemBus));
    if (!system_bus || PyObject_SetAttr(self, st.system_bus, system_bus.get()) < 0)
        return nullptr;

    // `self.system_bus.get_object(...)`: through the attribute just set.
    Ref bus = Ref::steal(PyObject_GetAttr(self, st.system_bus));
    if (!bus)
        return nullptr;
    Ref hostnamed =
        Ref::steal(call_method(bus.get(), st.get_object, st.hostname_name, st.hostname_path));
    if (!hostnamed || PyObject_SetAttr(self, st.hostnamed, hostnamed.get()) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// with open("/etc/hostname") as f: return f.read().strip()
PyObject* get_hostname(const SelfArgs&, const Call& c) {
    State& st = state_of(c);
    Ref open = global(c, st.open);
    if (!open)
        return nullptr;
    Ref file = Ref::steal(call_function(open.get(), st.hostname_file));
    if (!file)
        return nullptr;
    Ref name;
    bool done = with_statement(
        file.get(),
        [&](PyObject* f) {
            Ref content = Ref::steal(call_method(f, st.read));
            if (!content)
                return Ref();
            return Ref::steal(call_method(content.get(), st.strip));
        },
        name);
    if (!done)
        return nullptr;
    if (!name)  // the manager swallowed an error: the method falls off its end
        Py_RETURN_NONE;
    return name.release();
}

constexpr FunctionRow kRows[] = {
    function<SelfArgs, init>("__init__"),
    function<SelfArgs, get_hostname>("get_hostname"),
};

}  // namespace

Ref make_sysledger_class(PyObject* module) {
    return make_class(module, "Sysledger", {"__init__", "get_hostname"}, {rows_of(kRows)},
                      {"config", "hostnamed", "system_bus"});
}

}  // namespace orlith::sysledger
