// One log record as the module's Python code writes it: a module-level
// function of the module's own `logging`, looked up at each record.
#pragma once

#include "ref.h"

namespace orlith {

// `logging.<level>(message)`, one positional argument.
bool log_record(PyObject* globals, PyObject* builtins, PyObject* logging_name, PyObject* level, PyObject* message);

}  // namespace orlith
