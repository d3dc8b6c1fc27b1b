#include "log_record.h"

#include "names.h"
#include "vectorcall.h"

namespace orlith {

bool log_record(PyObject* globals, PyObject* builtins, PyObject* logging_name, PyObject* level, PyObject* message) {
    Ref logging = global_name(globals, builtins, logging_name);
    if (!logging)
        return false;
    Ref function = Ref::steal(PyObject_GetAttr(logging.get(), level));
    if (!function)
        return false;
    return bool(Ref::steal(call_function(function.get(), message)));
}

}  // namespace orlith
