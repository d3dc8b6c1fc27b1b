// The two classes of the module, built at import.
#pragma once

#include "state.h"

namespace orlith::rulebroker {

Ref make_policy_bus_class(const MethodContext& ctx);
Ref make_rulebroker_class(const MethodContext& ctx);

}  // namespace orlith::rulebroker
