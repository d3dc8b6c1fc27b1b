"""The sysledger cases of the own-work benchmarks (see case.py).

The framework functions and `open` are replaced in each module's namespace,
where both implementations look them up at every call: the bench never
reads the machine's /etc/hostname or /etc/os-release, it reads copies in a
temporary folder.
"""

import atexit
import itertools
import logging
import os
import re
import shutil
import tempfile

import fastdbus
import impls
from case import Case

UPGRADE = ("com.devud.systemupgrade", "/com/devud/systemupgrade",
           "com.devud.systemupgrade.interface", "GetSystemUpdateVersion")
PATTERN = r"^(\d{4})(?:\.\d+)?$"
REPLY = ("2203.01", " 2203-0412 \n")

_folder = None


def _files():
    global _folder
    if _folder is None:
        _folder = tempfile.mkdtemp(prefix="orlith-bench-etc-")
        atexit.register(shutil.rmtree, _folder, True)
        with open(os.path.join(_folder, "hostname"), "w") as f:
            f.write("bench-host\n")
        with open(os.path.join(_folder, "os-release"), "w") as f:
            f.write('NAME="Devud"\nVERSION="V10 (SP1)"\nID=devud\n'
                    'DEVUD_RELEASE_ID="2203.01"\nPRETTY_NAME="Devud V10 (SP1)"\n')
    return {"/etc/hostname": os.path.join(_folder, "hostname"),
            "/etc/os-release": os.path.join(_folder, "os-release")}


def _open_in(files):
    real_open = open

    def fake_open(path, *args, **kwargs):
        return real_open(files.get(path, path), *args, **kwargs)
    return fake_open


def _replier(reply):
    if isinstance(reply, BaseException):
        def call_dbus_method(bus_name, object_path, interface, method):
            raise reply
    else:
        def call_dbus_method(bus_name, object_path, interface, method):
            return reply
    return call_dbus_method


def sysledger_env(impl, record=None):
    files = _files()
    fake_open = _open_in(files)
    binding = fastdbus.make_binding(record=record)
    mods = {}
    for label, reply in (("reply", REPLY), ("none", None),
                         ("raises", fastdbus.DBusException("no reply"))):
        mod = impls.load("sysledger", impl, binding)
        mod.get_distro = itertools.repeat("v101").__next__
        mod.call_dbus_method = _replier(reply)
        mod.open = fake_open
        mods[label] = mod
    ns = dict(mods=mods, mod=mods["reply"], none=mods["none"], raises=mods["raises"],
              Cls=mods["reply"].Sysledger.__wrapped__, open=fake_open, re=re, logging=logging,
              get_distro=mods["reply"].get_distro, call_dbus_method=mods["reply"].call_dbus_method,
              UPGRADE=UPGRADE, PATTERN=PATTERN, HOSTNAME="/etc/hostname",
              OS_RELEASE="/etc/os-release")
    ns["s"] = ns["Cls"]()
    ns["state"] = lambda ns: None
    return ns


SL = "sysledger"
SYSLEDGER_CASES = [
    Case(SL, "Sysledger()", "Cls()"),
    Case(SL, "get_hostname", "s.get_hostname()",
         floor="with open(HOSTNAME) as f:\n    f.read().strip()"),
    Case(SL, "get_readable_distro, version from the service", "mod.get_readable_distro()",
         target=None, floor="get_distro()\ncall_dbus_method(*UPGRADE)\nre.match(PATTERN, '2203.01')"),
    Case(SL, "get_readable_distro, version from /etc/os-release", "none.get_readable_distro()",
         floor="""get_distro()
call_dbus_method(*UPGRADE)
with open(OS_RELEASE, "r") as f:
    f.readlines()
re.match(PATTERN, '2203.01')"""),
    Case(SL, "get_readable_distro, failing: logging.exception", "raises.get_readable_distro()"),
    Case(SL, "get_upgrade_version", "mod.get_upgrade_version()",
         floor="call_dbus_method(*UPGRADE)[1].strip()"),
    Case(SL, "get_upgrade_version, failing: logging.exception", "none.get_upgrade_version()"),
]
