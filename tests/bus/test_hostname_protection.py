"""systemd-hostnamed runs as root on the private system bus (the test kit), and
nothing a client asks of it may change the machine's host name or files:
the bus refuses its setters, and behind that it runs jailed in namespaces
of its own (orlith_testkit/bus/hostnamed.py).  Each layer is tried on its own.

Every test saves the machine's host name and files first and puts them
back afterwards should a protection ever fail.
"""

import os

import pytest

from orlith_testkit.bus.buses import PrivateBus
from orlith_testkit.bus.hostnamed import HOSTNAME_INTERFACE, HOSTNAME_NAME, HOSTNAME_PATH, Hostnamed
from support.machine import SETTERS, TRIED_NAME, machine_kept, machine_state

pytestmark = pytest.mark.bus

PROPERTIES = "org.freedesktop.DBus.Properties"


def set_(bus, member, value, interface=HOSTNAME_INTERFACE, destination=HOSTNAME_NAME):
    """A setter call as a client makes it: (value, interactive=False)."""
    return bus.call_blocking(destination, HOSTNAME_PATH, interface, member, "sb", (value, False),
                             timeout=10)


def get(bus, name):
    return bus.call_blocking(HOSTNAME_NAME, HOSTNAME_PATH, PROPERTIES, "Get", "ss",
                             (HOSTNAME_INTERFACE, name), timeout=10)


@pytest.fixture
def system_bus(real_dbus):
    """A connection of the test's own to the bus DBUS_SYSTEM_BUS_ADDRESS names."""
    bus = real_dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    yield bus
    bus.close()


@pytest.mark.parametrize("member, value", SETTERS, ids=[member for member, _ in SETTERS])
def test_the_private_system_bus_refuses_every_setter(real_dbus, system_bus, orlith_hostnamed, member, value):
    owner = system_bus.get_name_owner(HOSTNAME_NAME)
    with machine_kept() as before:
        # By name and by unique name, with the interface and without one.
        for destination, interface in ((HOSTNAME_NAME, HOSTNAME_INTERFACE), (owner, HOSTNAME_INTERFACE),
                                       (HOSTNAME_NAME, None)):
            with pytest.raises(real_dbus.exceptions.DBusException) as refused:
                set_(system_bus, member, value, interface=interface, destination=destination)
            assert refused.value.get_dbus_name() == "org.freedesktop.DBus.Error.AccessDenied"
        assert machine_state() == before
    # Reading is still allowed.
    assert get(system_bus, "Hostname") == before[0]


def test_the_private_system_bus_refuses_setting_a_property(real_dbus, system_bus, orlith_hostnamed):
    with pytest.raises(real_dbus.exceptions.DBusException) as refused:
        system_bus.call_blocking(HOSTNAME_NAME, HOSTNAME_PATH, PROPERTIES, "Set", "ssv",
                                 (HOSTNAME_INTERFACE, "Hostname", TRIED_NAME))
    assert refused.value.get_dbus_name() == "org.freedesktop.DBus.Error.AccessDenied"


@pytest.fixture
def unguarded_bus(orlith_buses, monkeypatch):
    """A system bus that lets hostnamed's setters through, named by
    DBUS_SYSTEM_BUS_ADDRESS for the test, so that only the jail stands
    between a caller and the machine."""
    bus = PrivateBus("system", allow_hostname_changes=True).start()
    monkeypatch.setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address)
    yield bus
    bus.stop()


@pytest.mark.skipif(os.geteuid() != 0, reason="hostnamed is jailed as root only; otherwise it cannot change the machine")
def test_jailed_hostnamed_changes_only_its_own_view(real_dbus, unguarded_bus):
    with machine_kept() as before:
        jailed = Hostnamed()
        system_bus = real_dbus.bus.BusConnection(unguarded_bus.address)
        try:
            jailed.start()
            for member, value in SETTERS:
                set_(system_bus, member, value)
            seen = {name: get(system_bus, name) for name in ("Hostname", "StaticHostname", "PrettyHostname")}
        finally:
            jailed.stop()
            system_bus.close()
        # The calls did take effect, inside the jail only.
        assert seen == {"Hostname": TRIED_NAME, "StaticHostname": TRIED_NAME,
                        "PrettyHostname": "Orlith Protection Test"}
        assert machine_state() == before
