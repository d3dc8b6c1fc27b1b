// State of one rulebroker module object: the interned names, the split log
// messages, fixed numbers and the two classes its methods use, created once
// at import and owned; for_each_owned lists them.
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

// field, how it is made: the fixed numbers, named for what they mean.
#define RULEBROKER_NUMBERS(X)                                                                  \
    X(call_timeout, PyLong_FromLong(5))              /* seconds: every call but the two below */ \
    X(search_results_timeout, PyFloat_FromDouble(9.9)) /* a multi-argument relay to the search    \
                                                          results */                             \
    X(existence_check_timeout, PyLong_FromLong(2))   /* the relayed existence check */          \
    X(failure_result, PyLong_FromLong(-1))           /* what a try_ method gives after an        \
                                                        ordinary exception */

// The log messages of messages.h, each split into its literal pieces.
struct Messages {
#define RULEBROKER_MESSAGE_FIELD(field, text) PyObject* field;
    RULEBROKER_MESSAGES(RULEBROKER_MESSAGE_FIELD)
#undef RULEBROKER_MESSAGE_FIELD
};

struct State {
    CommonState common;
    RULEBROKER_STRINGS(ORLITH_STATE_FIELD)
    RULEBROKER_NUMBERS(ORLITH_STATE_FIELD)
    Messages messages;
    // The two classes, for calls on self that go straight to our own bodies.
    OwnClass policy_bus_class;
    OwnClass rulebroker_class;
    // The last heading of each route (fill_remembered).
    RememberedMessage<4> system_heading;
    RememberedMessage<4> session_heading;
};

// Every object the state owns, each as a PyObject*& (module_state.h walks
// them for the module's GC slots): a field left out here is not one.
template <class Visit>
void for_each_owned(State& st, Visit visit) {
    for_each_owned(st.common, visit);
    RULEBROKER_STRINGS(ORLITH_VISIT_FIELD)
    RULEBROKER_NUMBERS(ORLITH_VISIT_FIELD)
#define RULEBROKER_VISIT_MESSAGE(field, text) visit(st.messages.field);
    RULEBROKER_MESSAGES(RULEBROKER_VISIT_MESSAGE)
#undef RULEBROKER_VISIT_MESSAGE
    for_each_owned(st.policy_bus_class, visit);
    for_each_owned(st.rulebroker_class, visit);
    for_each_owned(st.system_heading, visit);
    for_each_owned(st.session_heading, visit);
}

inline State& state_of(const Call& call) { return *static_cast<State*>(call.state); }

}  // namespace orlith::rulebroker
