"""Runs cases between callgrind marks; started by instructions.py under valgrind.

    cg_worker.py MARKS_SO CALLS CASE_INDEX...

For each case: the cpp statement, the twin statement, the floor (if any)
and the empty loop, each warmed up and then run CALLS times between marks
labelled "<index>|<what>" (the warm-up's "<index>|<what>|warm-up").
"""

import ctypes
import logging
import sys

import cases as case_table
import loops
import own

WARM = 64


def main(argv):
    # As in run.py: records are created and dropped, never printed.
    logging.getLogger().addHandler(logging.NullHandler())
    marks = ctypes.CDLL(argv[0])
    start, stop = marks.orlith_cg_start, marks.orlith_cg_stop
    stop.argtypes = [ctypes.c_char_p]
    calls = int(argv[1])
    table = case_table.all_cases()
    for index in map(int, argv[2:]):
        case = table[index]
        for impl in ("cpp", "twin"):
            ns = own.env_for(case.module, impl)
            stmts = {impl: case.stmt}
            if impl == "twin":
                stmts["loop"] = loops.EMPTY
                if case.floor:
                    stmts["floor"] = case.floor
            for what, stmt in stmts.items():
                run = loops.marked_loop(stmt, ns)
                label = "%d|%s" % (index, what)
                # The warm-up between marks too: callgrind counts calls while
                # it does not collect, and only a dump sets those counts
                # back, so its dump leaves the next one the loop's alone.
                run(WARM, start, stop, (label + "|warm-up").encode())
                run(calls, start, stop, label.encode())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
