// Marks for counting instructions under callgrind, loaded through ctypes by
// bench/cg_worker.py. Outside valgrind the client requests do nothing.
//
//   orlith_cg_start()       zero the counts and start collecting
//   orlith_cg_stop(label)   stop collecting and dump the counts under `label`
#include <valgrind/callgrind.h>

extern "C" {

__attribute__((visibility("default"))) void orlith_cg_start(void) {
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
}

__attribute__((visibility("default"))) void orlith_cg_stop(const char* label) {
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(label);
}

}  // extern "C"
