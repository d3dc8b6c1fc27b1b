// State of one sysledger module object: the interned names, fixed texts and
// numbers its functions use, created once at import and owned;
// for_each_owned lists them.
#pragma once

#include "../common/function.h"
#include "../common/module_state.h"

namespace orlith::sysledger {

// field, text
#define SYSLEDGER_STRINGS(X)                                                 \
    /* global names, looked up in the module's namespace at each use */      \
    X(ConfigurationSingleton, "ConfigurationSingleton")                      \
    X(dbus, "dbus")                                                          \
    X(logging, "logging")                                                    \
    X(re, "re")                                                              \
    X(get_distro, "get_distro")                                              \
    X(call_dbus_method, "call_dbus_method")                                  \
    X(open, "open")                                                          \
    /* attributes and methods */                                             \
    X(configobj, "configobj")                                                \
    X(config, "config")                                                      \
    X(SystemBus, "SystemBus")                                                \
    X(system_bus, "system_bus")                                              \
    X(get_object, "get_object")                                              \
    X(hostnamed, "hostnamed")                                                \
    X(exception, "exception")                                                \
    X(match, "match")                                                        \
    X(group, "group")                                                        \
    X(strip, "strip")                                                        \
    X(split, "split")                                                        \
    X(read, "read")                                                          \
    X(readlines, "readlines")                                                \
    /* the host-name service and the system-upgrade call */                  \
    X(hostname_name, "org.freedesktop.hostname1")                            \
    X(hostname_path, "/org/freedesktop/hostname1")                           \
    X(upgrade_name, "com.devud.systemupgrade")                               \
    X(upgrade_path, "/com/devud/systemupgrade")                              \
    X(upgrade_interface, "com.devud.systemupgrade.interface")                \
    X(GetSystemUpdateVersion, "GetSystemUpdateVersion")                      \
    /* files and their parsing */                                            \
    X(hostname_file, "/etc/hostname")                                        \
    X(os_release_file, "/etc/os-release")                                    \
    X(read_mode, "r")                                                        \
    X(release_id_key, "DEVUD_RELEASE_ID")                                    \
    X(equals, "=")                                                           \
    X(quote, "\"")                                                           \
    X(blank, " ")                                                            \
    X(empty, "")                                                             \
    X(version_pattern, R"re(^(\d{4})(?:\.\d+)?$)re")                         \
    /* release codes and their readable names */                             \
    X(v101, "v101")                                                          \
    X(v11, "v11")                                                            \
    X(v10, "v10")                                                            \
    X(V10_SP1, "V10 SP1")                                                    \
    X(V11, "V11")                                                            \
    X(V10, "V10")                                                            \
    /* what the release functions return after an error */                   \
    X(t_distro_error, "获取系统版本错误")                                    \
    X(t_unknown, "Unknown")                                                  \
    /* qualified-name prefix of the function local to get_readable_distro */ \
    X(local_prefix, "get_readable_distro.<locals>.")

constexpr Py_ssize_t kUpgradeVersionIndex = 1;  // reply[1], the upgrade version

// field, how it is made: the fixed numbers and objects, named for what they mean.
#define SYSLEDGER_OBJECTS(X)                                                                         \
    X(system_version_index, PyLong_FromLong(0))  /* reply[0], the system version */                  \
    X(upgrade_version_index, PyLong_FromSsize_t(kUpgradeVersionIndex))                               \
    X(str_strip, PyObject_GetAttr(reinterpret_cast<PyObject*>(&PyUnicode_Type), st.strip))           \
    X(digits_group, PyLong_FromLong(1))          /* match.group(1), the four digits */               \
    X(split_once, PyLong_FromLong(1))            /* line.split("=", 1) */                            \
    X(list_or_tuple, PyTuple_Pack(2, reinterpret_cast<PyObject*>(&PyList_Type),                      \
                                  reinterpret_cast<PyObject*>(&PyTuple_Type))) /* for isinstance */

struct State {
    CommonState common;
    SYSLEDGER_STRINGS(ORLITH_STATE_FIELD)
    SYSLEDGER_OBJECTS(ORLITH_STATE_FIELD)
    // normalize_sys_ver as made once at import; each call of
    // get_readable_distro makes its own copy, as a local `def` would.
    PyObject* normalize_prototype;
};

// Every object the state owns, each as a PyObject*& (module_state.h walks
// them for the module's GC slots): a field left out here is not one.
template <class Visit>
void for_each_owned(State& st, Visit visit) {
    for_each_owned(st.common, visit);
    SYSLEDGER_STRINGS(ORLITH_VISIT_FIELD)
    SYSLEDGER_OBJECTS(ORLITH_VISIT_FIELD)
    visit(st.normalize_prototype);
}

inline State& state_of(const Call& call) { return *static_cast<State*>(call.state); }

}  // namespace orlith::sysledger
