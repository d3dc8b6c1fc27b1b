// The running interpreter's version, for the few messages whose wording
// changed between versions. One binary serves 3.8 and later, so this is a
// fact of the process, not of the build.
#pragma once

namespace orlith {

// 3.<minor> of the running interpreter; read once at module import.
void read_interpreter_version();
int interpreter_minor();

}  // namespace orlith
