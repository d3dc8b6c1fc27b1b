"""Identity of the host: host name, release name and upgrade version."""

# The pure-Python twin of orlith.module.sysledger: the Python the module
# replaces, statement by statement wherever a caller can tell. The
# differential tests run every generated caller on both and compare
# (tests/unit/test_differential_sysledger.py); the benchmarks measure the
# module against it.

from orlith.lib.singleton import Singleton
from orlith.lib.deployment import ConfigurationSingleton
import dbus
import logging
import re
from orlith.module.utils import get_distro, call_dbus_method


def get_readable_distro():
    "get_readable_distro()"
    def normalize_sys_ver(raw_ver):
        "get_readable_distro.<locals>.normalize_sys_ver(raw_ver)"
        if not raw_ver:
            return ""
        if isinstance(raw_ver, (list, tuple)):
            raw_ver = raw_ver[0]
        ver = str(raw_ver).strip().strip('"')
        match = re.match(r"^(\d{4})(?:\.\d+)?$", ver)
        if match:
            return match.group(1)
        return ver

    try:
        distro = get_distro()
        sys_ver = call_dbus_method("com.devud.systemupgrade", "/com/devud/systemupgrade",
                                   "com.devud.systemupgrade.interface", "GetSystemUpdateVersion")
        if sys_ver is None:
            with open("/etc/os-release", "r") as f:
                lines = f.readlines()
            for line in lines:
                if "=" in line:
                    key, value = line.strip().split("=", 1)
                    if key == "DEVUD_RELEASE_ID":
                        sys_ver = value
                        break
            else:
                sys_ver = ""
        sys_ver = normalize_sys_ver(sys_ver)
        if distro == "v101":
            return ("V10 SP1" + (" " + sys_ver if sys_ver else "")).strip()
        if distro == "v11":
            return ("V11" + (" " + sys_ver if sys_ver else "")).strip()
        if distro == "v10":
            return "V10"
        return distro.strip()
    except Exception as e:
        logging.exception(e)
        return "获取系统版本错误"


def get_upgrade_version():
    "get_upgrade_version()"
    try:
        ver = call_dbus_method("com.devud.systemupgrade", "/com/devud/systemupgrade",
                               "com.devud.systemupgrade.interface", "GetSystemUpdateVersion")
        return ver[1].strip()
    except Exception as e:
        logging.exception(e)
        return "Unknown"


class Sysledger:
    def __init__(self):
        "Sysledger.__init__(self)"
        self.config = ConfigurationSingleton().configobj
        self.system_bus = dbus.SystemBus()
        self.hostnamed = self.system_bus.get_object("org.freedesktop.hostname1",
                                                    "/org/freedesktop/hostname1")

    def get_hostname(self):
        "Sysledger.get_hostname(self)"
        with open("/etc/hostname") as f:
            return f.read().strip()


Sysledger = Singleton(Sysledger)
