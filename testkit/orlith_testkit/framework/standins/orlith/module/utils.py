"""Stand-in for the agent's ``orlith.module.utils``."""

import os

import dbus

# Tests monkeypatch this rather than the environment: the variable is read once.
DISTRO = os.environ.get("ORLITH_DISTRO", "v101")

_CALL_TIMEOUT = 5


def get_distro():
    return DISTRO


def call_dbus_method(bus_name, object_path, interface, method):
    """Call ``method`` with no arguments on the system bus; None if it fails."""
    try:
        proxy = dbus.SystemBus().get_object(bus_name, object_path)
        return getattr(proxy, method)(dbus_interface=interface,
                                      timeout=_CALL_TIMEOUT)
    except dbus.exceptions.DBusException:
        return None
