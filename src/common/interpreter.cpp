/*
 * Parses the minor version out of the interpreter's version text and keeps it for the whole
 * process.
 */
#include "interpreter.h"

#include "python.h"

namespace orlith {
namespace {
int minor_version = 8;
}

void read_interpreter_version() {
    // "3.11.2 (main, ...)"; Py_Version is 3.11+ only.
    const char* text = Py_GetVersion();
    int minor = 0;
    const char* dot = text;
    while (*dot && *dot != '.')
        ++dot;
    if (*dot == '.')
        for (const char* p = dot + 1; *p >= '0' && *p <= '9'; ++p)
            minor = minor * 10 + (*p - '0');
    // Text without a number after its first dot leaves the default of 8.
    if (minor > 0)
        minor_version = minor;
}

int interpreter_minor() { return minor_version; }

}  // namespace orlith
