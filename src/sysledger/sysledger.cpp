// The host identity class, bound by the module as Singleton(<class Sysledger>).
// An instance owns `config` (a reference to the agent's configuration
// object), `system_bus` (its connection) and `hostnamed` (the host-name
// service's proxy, which nothing here calls).
//
//   Sysledger.__init__(self)
//   Sysledger.get_hostname(self)
#include "../common/context.h"
#include "../common/pycall.h"
#include "surface.h"

namespace orlith::sysledger {
namespace {

PyObject* Sysledger_init(const Call& c) {
    State& st = state_of(c);
    PyObject* self = c[0];
    Ref configuration = global(c, st.ConfigurationSingleton);
    if (!configuration)
        return nullptr;
    Ref shared = Ref::steal(PyObject_CallObject(configuration.get(), nullptr));
    if (!shared)
        return nullptr;
    Ref config = Ref::steal(PyObject_GetAttr(shared.get(), st.configobj));
    if (!config || PyObject_SetAttr(self, st.config, config.get()) < 0)
        return nullptr;

    Ref dbus = global(c, st.dbus);
    if (!dbus)
        return nullptr;
    Ref system_bus = Ref::steal(PyObject_CallMethodObjArgs(dbus.get(), st.SystemBus, nullptr));
    if (!system_bus || PyObject_SetAttr(self, st.system_bus, system_bus.get()) < 0)
        return nullptr;

    // `self.system_bus.get_object(...)`: through the attribute just set.
    Ref bus = Ref::steal(PyObject_GetAttr(self, st.system_bus));
    if (!bus)
        return nullptr;
    Ref hostnamed =
        Ref::steal(PyObject_CallMethodObjArgs(bus.get(), st.get_object, st.hostname_name, st.hostname_path, nullptr));
    if (!hostnamed || PyObject_SetAttr(self, st.hostnamed, hostnamed.get()) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// with open("/etc/hostname") as f: return f.read().strip()
PyObject* Sysledger_get_hostname(const Call& c) {
    State& st = state_of(c);
    Ref open = global(c, st.open);
    if (!open)
        return nullptr;
    Ref file = Ref::steal(PyObject_CallFunctionObjArgs(open.get(), st.hostname_file, nullptr));
    if (!file)
        return nullptr;
    Ref name;
    bool done = with_statement(
        file.get(),
        [&](PyObject* f) {
            Ref content = Ref::steal(PyObject_CallMethodObjArgs(f, st.read, nullptr));
            if (!content)
                return Ref();
            return Ref::steal(PyObject_CallMethodObjArgs(content.get(), st.strip, nullptr));
        },
        name);
    if (!done)
        return nullptr;
    if (!name)  // the manager swallowed an error: the method falls off its end
        Py_RETURN_NONE;
    return name.release();
}

constexpr Param kSelf[] = {{"self"}};

constexpr MethodSpec kSysledgerMethods[] = {
    method("__init__", Sysledger_init, kSelf),
    method("get_hostname", Sysledger_get_hostname, kSelf),
};

}  // namespace

Ref make_sysledger_class(const MethodContext& ctx) {
    return make_class(ctx, "Sysledger", kSysledgerMethods);
}

}  // namespace orlith::sysledger
