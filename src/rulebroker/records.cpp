/*
 * Logs the debug heading that precedes a call, with one wording for relayed calls and another for
 * direct ones, each filled through its own remembered slot in the state.
 */
#include "records.h"

namespace orlith::rulebroker {

bool log_heading(State& st, const Call& c, bool relayed, const Target& t) {
    Ref heading = relayed ? fill_remembered<messages::session_call>(st.session_heading, st.messages.session_call,
                                                                      {t.bus_name, t.object_path, t.method_name,
                                                                       t.interface})
                          : fill_remembered<messages::system_call>(st.system_heading, st.messages.system_call,
                                                                     {t.bus_name, t.object_path, t.method_name,
                                                                      t.interface});
    // A heading that could not be built arrives here as null, so log_at returns false and the
    // caller gives up before making its call.
    return log_at(st, c, st.debug, heading);
}

}  // namespace orlith::rulebroker
