"""Runs of ./run commands (the demo, the sandbox) from a test: the modules
they take, the interpreter they use, and the processes they leave.

Every process of one run inherits a marker variable, which is how
leftovers are found and, after a failure, ended.
"""

import importlib.util
import os
import signal
import sys
import time
import uuid

MARK = "ORLITH_RUN_MARK"
# The suite's interpreter, named as a command that a native process can
# start: under emulation sys.executable is a foreign binary.
SUITE_PYTHON = os.environ.get("ORLITH_SUITE_PYTHON", sys.executable)


def python_tree():
    """The tree the suite imports the modules from: .../python/orlith/module/rulebroker/x.so."""
    origin = importlib.util.find_spec("orlith.module.rulebroker.rulebroker").origin
    for _ in range(4):
        origin = os.path.dirname(origin)
    return origin


def new_mark():
    return uuid.uuid4().hex


def marked(mark):
    """Pids of the live processes that carry this run's marker."""
    needle = ("%s=%s" % (MARK, mark)).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:  # gone meanwhile, or not ours to read
            pass
    return found


def left_behind(mark, grace=3.0):
    deadline = time.monotonic() + grace
    while marked(mark) and time.monotonic() < deadline:
        time.sleep(0.05)
    return marked(mark)


def end_marked(mark):
    """After a failure: end whatever the run left."""
    for pid in marked(mark):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
