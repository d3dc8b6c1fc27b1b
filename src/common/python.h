// The one place that includes the interpreter's headers, so that every file
// sees the same API level (Py_LIMITED_API is set by the build).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>
