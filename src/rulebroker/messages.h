// The log messages of the rulebroker module, each written whole, as the
// README's logging table shows them; {name} is where a value goes.
#pragma once

#include "../common/message.h"

// field, text
#define RULEBROKER_MESSAGES(X)                                                                                    \
    /* before every invocation; SESSION for a relay */                                                            \
    X(system_call, "INVOKE POLICY SYSTEM BUS b:{bus_name}, p:{object_path}, m:{method_name}, i:{interface}")      \
    X(session_call, "INVOKE POLICY SESSION BUS b:{bus_name}, p:{object_path}, m:{method_name}, i:{interface}")    \
    /* after it, multi-argument calls */                                                                          \
    X(parameter_list, "PARAMETER: {parameters}")                                                                  \
    /* failed first attempt of a direct multi-argument call */                                                    \
    X(reconnect, "SYSTEM BUS {bus_name} EXPIRED, TRYING TO RECONNECT.")                                           \
    /* the try_ methods */                                                                                        \
    X(invocation_error, "POLICY INVOCATION ERROR b:{bus_name}, p:{object_path}, m:{method_name}, i:{interface} - " \
                        "{error}")                                                                                \
    X(get_status_failed, "FAILED TO GET POLICY STATUS b:{bus_name}, p:{object_path}, i:{interface} - {error}")    \
    X(set_status_failed, "FAILED TO SET POLICY RULE b:{bus_name}, p:{object_path}, i:{interface} - {error}")      \
    X(multi_invocation_error, "POLICY INVOCATION ERROR bus:{bus_name}, path:{object_path}, method:{method_name},"  \
                              "interface:{interface}, param:{parameters} - {error}")                              \
    /* selection */                                                                                               \
    X(primary_missing, "{bus_name}, {object_path} does not exist. Trying {alternative_bus_name}, "                \
                       "{alternative_object_path}")                                                               \
    X(both_missing, "{alternative_bus_name}, {alternative_object_path} does not exist as well. Ignore.")

namespace orlith::rulebroker::messages {
#define RULEBROKER_MESSAGE(field, text) ORLITH_MESSAGE(field, text);
RULEBROKER_MESSAGES(RULEBROKER_MESSAGE)
#undef RULEBROKER_MESSAGE
}  // namespace orlith::rulebroker::messages
