"""Runs of ./run commands (the demo, the sandbox) from a test: the modules
they take, the interpreter they use, and the processes they leave.

Every process of one run inherits a marker variable, which is how
leftovers are found and, after a failure, ended.
"""

import contextlib
import importlib.util
import os
import signal
import sys
import time
import uuid

import orlith_testkit
from orlith_testkit.bus.environment import child_environment
from orlith_testkit.framework import STARTUP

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



# The folder above the test kit the suite imports.
KIT_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(orlith_testkit.__file__)))


def module_environment(**extra):
    """The pass list's environment (orlith_testkit/bus/environment.py) for a
    child on the suite's interpreter that imports the modules under test:
    the tree they come from, the kit's startup folder and the kit on
    PYTHONPATH."""
    return child_environment(PYTHONPATH=":".join((STARTUP, python_tree(), KIT_ROOT)), **extra)


def suite_environment(**extra):
    """The pass list's environment for a child on the suite's interpreter
    that imports what the suite itself imports: its own sys.path as
    PYTHONPATH."""
    return child_environment(PYTHONPATH=os.pathsep.join(p for p in sys.path if p), **extra)


@contextlib.contextmanager
def each_ended(make, end):
    """A factory of runs, ``make(*args, **options)``, for a fixture: every
    run it made is ended with ``end(run)`` when the block is left."""
    made = []

    def start(*args, **options):
        made.append(make(*args, **options))
        return made[-1]

    try:
        yield start
    finally:
        for run in made:
            end(run)


def as_from_a_terminal():
    """A child's start (``preexec_fn``) as a terminal's job gets it: SIGINT
    and SIGQUIT at their defaults, whatever the suite's own parent ignores
    (a background job of a script starts with both ignored, and a signal
    ignored at exec stays ignored in the child), so that a test's Ctrl-C
    reaches what it is meant for."""
    for signum in (signal.SIGINT, signal.SIGQUIT):
        signal.signal(signum, signal.SIG_DFL)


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


def end_run(process, mark):
    """After a failure: end a run started in a session of its own (its
    whole process group), close its pipes, and end whatever it left."""
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    for stream in (process.stdout, process.stderr):
        if stream is not None:
            stream.close()
    end_marked(mark)


def interpreter_without_binding(folder):
    """FOLDER/python3: Debian's interpreter without its site folders and
    deaf to PYTHONPATH (which holds dist-packages where the modules are
    installed), so without the D-Bus binding, as pyenv's are; put FOLDER
    first on PATH and it is the `python3` a newcomer runs."""
    path = os.path.join(str(folder), "python3")
    with open(path, "w") as f:
        f.write('#!/bin/sh\nexec /usr/bin/python3 -I -S "$@"\n')
    os.chmod(path, 0o755)
    return path
