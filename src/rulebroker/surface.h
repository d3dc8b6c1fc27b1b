// What module.cpp builds the namespace from, in import order.
#pragma once

#include "state.h"

namespace orlith::rulebroker {

// The classes, before Singleton wraps the invoker.
Ref make_policy_bus_class(PyObject* module);
Ref make_rulebroker_class(PyObject* module);

}  // namespace orlith::rulebroker
