"""The world that orlith.module.sysledger meets in the unit tests.

Framework stands in for orlith.module.utils, whose get_distro and
call_dbus_method the module takes at its import. The module looks `open` up
as a global name at each call, so Files, put into its namespace, leads the
two fixed paths to files in a temporary folder: the machine's own are never
read. The fixtures that install them are in tests/unit/conftest.py.
"""

import builtins
import locale
import logging
import os
import types
import weakref

DISTRO_ERROR = "获取系统版本错误"
HOSTNAME_FILE, OS_RELEASE_FILE = "/etc/hostname", "/etc/os-release"
ENCODING = locale.getpreferredencoding(False)


def outcome(value, *args):
    """A scripted answer: an exception is raised, a callable is called."""
    if isinstance(value, BaseException):
        raise value
    return value(*args) if callable(value) else value


class Framework:
    """What the module asks of orlith.module.utils, scripted per test."""

    def __init__(self):
        self.distro = "v101"
        self.reply = ["2303", "2303.1"]
        self.calls = []

    def get_distro(self, *args, **kwargs):
        self.calls.append(("get_distro", args, kwargs))
        return outcome(self.distro)

    def call_dbus_method(self, *args, **kwargs):
        self.calls.append(("call_dbus_method", args, kwargs))
        return outcome(self.reply)

    def module(self, without=()):
        stub = types.ModuleType("orlith.module.utils")
        for name in ("get_distro", "call_dbus_method"):
            if name not in without:
                setattr(stub, name, getattr(self, name))
        return stub


class Tracked:
    """A real file object as a context manager that records its exits."""

    def __init__(self, file, suppress):
        self.file = file
        self.suppress = suppress
        self.exits = []

    def __enter__(self):
        return self.file.__enter__()

    def __exit__(self, *exc_info):
        self.exits.append(exc_info)
        self.file.__exit__(*exc_info)
        return self.suppress


class Files:
    """`open` for the module under test: the fixed paths map to tmp_path."""

    def __init__(self, root):
        self.root = root
        self.opened = []  # (path, args, kwargs, Tracked)
        self.live = weakref.WeakSet()  # every Tracked not yet freed
        self.suppress = False

    def where(self, fixed):
        return self.root / os.path.basename(fixed)

    def write(self, fixed, content):
        data = content if isinstance(content, bytes) else content.encode(ENCODING)
        self.where(fixed).write_bytes(data)

    def open(self, file, *args, **kwargs):
        if file not in (HOSTNAME_FILE, OS_RELEASE_FILE):
            if str(file).startswith("/etc/"):
                raise AssertionError("the module opened the machine's %s" % file)
            return builtins.open(file, *args, **kwargs)
        tracked = Tracked(builtins.open(self.where(file), *args, **kwargs), self.suppress)
        self.opened.append((file, args, kwargs, tracked))
        self.live.add(tracked)
        return tracked

    def paths(self):
        return [entry[0] for entry in self.opened]


def assert_one_exception_record(logged, error_type, error=None):
    (record,) = logged()
    assert record.levelno == logging.ERROR
    assert record.exc_info[0] is error_type
    if error is not None:
        assert record.exc_info[1] is error
    assert record.getMessage() == str(record.exc_info[1])
