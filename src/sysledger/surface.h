// What module.cpp builds the namespace from, in import order.
#pragma once

#include "state.h"

namespace orlith::sysledger {

// Binds get_readable_distro and get_upgrade_version in `module`.
bool add_release_functions(PyObject* module);

// The host identity class, before Singleton wraps it.
Ref make_sysledger_class(PyObject* module);

}  // namespace orlith::sysledger
