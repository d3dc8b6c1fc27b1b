"""What a child of the test kit, the tests or the checks gets of its starter's
environment (orlith_testkit/bus/environment.py): the pass list, whatever else the
caller's shell holds, so that a run does not depend on it."""

import os
import subprocess

from orlith_testkit.bus.environment import child_environment
from orlith_testkit.bus.processes import ChildProcess

CALLER = {
    "PATH": "/root/.pyenv/shims:/usr/local/bin:/usr/bin",
    "HOME": "/root", "LANG": "C.UTF-8",
    "PYTHONUNBUFFERED": "1", "PYTHONPATH": "/elsewhere", "PYTHONHOME": "/opt/py", "SHELL": "/bin/zsh",
    "ORLITH_RUN_MARK": "m1", "ORLITH_PYTHON_TREE": "/tree",
    "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/tmp/s", "PYTHONPYCACHEPREFIX": "/cache", "LD_PRELOAD": "libasan.so",
}
PASSED = {
    "PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
    "HOME": "/root", "LANG": "C.UTF-8",
    "ORLITH_RUN_MARK": "m1", "ORLITH_PYTHON_TREE": "/tree",
    "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/tmp/s", "PYTHONPYCACHEPREFIX": "/cache", "LD_PRELOAD": "libasan.so",
}


def caller_environment(monkeypatch):
    for name in list(os.environ):
        monkeypatch.delenv(name)
    for name, value in CALLER.items():
        monkeypatch.setenv(name, value)


def test_a_child_gets_the_pass_list_and_what_its_starter_adds(monkeypatch):
    caller_environment(monkeypatch)

    assert child_environment(PYTHONPATH="/tree:/standins") == dict(PASSED, PYTHONPATH="/tree:/standins")


def test_a_spawned_process_gets_the_pass_list(monkeypatch):
    caller_environment(monkeypatch)
    child = ChildProcess()
    child.spawn(["/usr/bin/env"], stdout=subprocess.PIPE)
    try:
        out = child.process.stdout.read().decode()
        seen = dict(line.split("=", 1) for line in out.splitlines())
    finally:
        child.end_process()

    assert seen == PASSED
