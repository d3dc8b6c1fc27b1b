// State of one rulebroker module object: the interned names, fixed texts and
// numbers its methods use, created once at import. Every field is an owned
// PyObject* (see klass.h).
#pragma once

#include "../common/klass.h"

namespace orlith::rulebroker {

// field, text
#define RULEBROKER_STRINGS(X)                                                    \
    /* names in the module's namespace */                                        \
    X(dbus, "dbus")                                                              \
    X(json, "json")                                                              \
    X(logging, "logging")                                                        \
    X(PolicyBus, "PolicyBus")                                                    \
    /* attributes and members */                                                 \
    X(SystemBus, "SystemBus")                                                    \
    X(get_object, "get_object")                                                  \
    X(system_bus, "system_bus")                                                  \
    X(rules, "rules")                                                            \
    X(cache, "cache")                                                            \
    X(objects, "objects")                                                        \
    X(bus, "bus")                                                                \
    X(invoke, "invoke")                                                          \
    X(invoke_multi_parameters, "invoke_multi_parameters")                        \
    X(debug, "debug")                                                            \
    X(warning, "warning")                                                        \
    X(error, "error")                                                            \
    X(exception, "exception")                                                    \
    X(dumps, "dumps")                                                            \
    X(exceptions, "exceptions")                                                  \
    X(DBusException, "DBusException")                                            \
    X(pop, "pop")                                                                \
    X(add, "add")                                                                \
    X(middleman, "middleman")                                                    \
    X(check_object_exists, "check_object_exists")                                \
    /* keywords and request keys */                                              \
    X(dbus_interface, "dbus_interface")                                          \
    X(timeout, "timeout")                                                        \
    X(is_retry, "is_retry")                                                      \
    X(echo, "echo")                                                              \
    X(bus_name, "bus_name")                                                      \
    X(object_path, "object_path")                                                \
    X(method_name, "method_name")                                                \
    X(interface, "interface")                                                    \
    X(parameters, "parameters")                                                  \
    /* fixed names of the policy responder and the status members */             \
    X(responder_name, "com.devud.ridarozeda.rulebroker")                         \
    X(responder_path, "/ridarozeda/Responser")                                   \
    X(search_results_name, "com.devud.softwarecenter.getsearchresults")          \
    X(GetStatus, "GetStatus")                                                    \
    X(SetStatus, "SetStatus")                                                    \
    /* pieces of the log messages */                                             \
    X(t_session_call, "INVOKE POLICY SESSION BUS b:")                            \
    X(t_system_call, "INVOKE POLICY SYSTEM BUS b:")                              \
    X(t_invocation_error, "POLICY INVOCATION ERROR b:")                          \
    X(t_get_status_failed, "FAILED TO GET POLICY STATUS b:")                     \
    X(t_set_status_failed, "FAILED TO SET POLICY RULE b:")                       \
    X(t_p, ", p:")                                                               \
    X(t_m, ", m:")                                                               \
    X(t_i, ", i:")                                                               \
    X(t_dash, " - ")                                                             \
    X(t_parameter, "PARAMETER: ")                                                \
    X(t_system_bus, "SYSTEM BUS ")                                               \
    X(t_expired, " EXPIRED, TRYING TO RECONNECT.")                               \
    X(t_multi_error, "POLICY INVOCATION ERROR bus:")                             \
    X(t_path, ", path:")                                                         \
    X(t_method, ", method:")                                                     \
    X(t_interface, ",interface:")                                                \
    X(t_param, ", param:")                                                       \
    X(t_comma, ", ")                                                             \
    X(t_missing_trying, " does not exist. Trying ")                              \
    X(t_missing_too, " does not exist as well. Ignore.")

struct State {
    CommonState common;
#define RULEBROKER_FIELD(field, text) PyObject* field;
    RULEBROKER_STRINGS(RULEBROKER_FIELD)
#undef RULEBROKER_FIELD
    PyObject* five;       // timeout of every call but one
    PyObject* nine_nine;  // timeout of a relay to the search-results service
    PyObject* two;        // timeout of an existence check
    PyObject* minus_one;  // failure value of the try_ methods
    // The two classes, for calls on self that go straight to our own bodies.
    PyObject* policy_bus_class;
    PyObject* rulebroker_class;
    // The last "INVOKE POLICY ... BUS" debug message of each route and its
    // eight pieces (concat_remembered).
    PyObject* memo_system_call[9];
    PyObject* memo_session_call[9];
};

inline State& state_of(const Call& call) { return *static_cast<State*>(call.state); }

}  // namespace orlith::rulebroker
