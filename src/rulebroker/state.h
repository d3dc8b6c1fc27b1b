// State of one rulebroker module object: the interned names, the split log
// messages, fixed numbers and the two classes its methods use, created once
// at import. Every field is an owned PyObject* (see module_state.h).
#pragma once

#include "../common/function.h"
#include "../common/module_state.h"
#include "../common/shortcuts.h"
#include "messages.h"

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
    X(SetStatus, "SetStatus")

// The log messages of messages.h, each split into its literal pieces.
struct Messages {
#define RULEBROKER_MESSAGE_FIELD(field, text) PyObject* field;
    RULEBROKER_MESSAGES(RULEBROKER_MESSAGE_FIELD)
#undef RULEBROKER_MESSAGE_FIELD
};

struct State {
    CommonState common;
#define RULEBROKER_FIELD(field, text) PyObject* field;
    RULEBROKER_STRINGS(RULEBROKER_FIELD)
#undef RULEBROKER_FIELD
    Messages messages;
    PyObject* five;       // timeout of every call but one
    PyObject* nine_nine;  // timeout of a relay to the search-results service
    PyObject* two;        // timeout of an existence check
    PyObject* minus_one;  // failure value of the try_ methods
    // The two classes, for calls on self that go straight to our own bodies.
    PyObject* policy_bus_class;
    PyObject* rulebroker_class;
    // The last heading of each route (fill_remembered).
    RememberedMessage<4> system_heading;
    RememberedMessage<4> session_heading;
};

inline State& state_of(const Call& call) { return *static_cast<State*>(call.state); }

}  // namespace orlith::rulebroker
