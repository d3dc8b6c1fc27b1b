"""Sysledger against the real host-name service on the private system bus.

Each test that needs systemd-hostnamed starts its own on the private system
bus (orlith_testkit/bus/hostnamed.py) and stops it afterwards. Nothing here reads a
file of the machine's through the module.
"""

import pytest

from orlith_testkit.bus.hostnamed import HOSTNAME_NAME, HOSTNAME_PATH, Hostnamed
from orlith_testkit.bus.processes import wait_until

pytestmark = pytest.mark.bus


@pytest.fixture
def start_hostnamed(orlith_buses, real_dbus):
    """Factory: starts systemd-hostnamed on the private system bus and returns
    its Hostnamed once it owns its name. Every one started is stopped after
    the test, and the fixture waits until the bus has released the name."""
    bus = real_dbus.SystemBus()
    started = []

    def start():
        hostnamed = Hostnamed()
        started.append(hostnamed)
        return hostnamed.start()

    yield start
    for hostnamed in started:
        hostnamed.stop()
    if not wait_until(lambda: not bus.name_has_owner(HOSTNAME_NAME), 10.0):
        raise AssertionError("timed out waiting for %s to be released" % HOSTNAME_NAME)


@pytest.fixture
def sysledger(real_dbus):
    """The module as the agent imports it, with a fresh Singleton instance."""
    import orlith.module.sysledger as module

    if module.dbus is not real_dbus:
        pytest.fail("the sysledger module was imported with another dbus: %r" % (module.dbus,))
    module.Sysledger.reset()
    yield module
    module.Sysledger.reset()


def test_sysledger_holds_a_proxy_of_the_running_hostnamed(sysledger, start_hostnamed, real_dbus):
    import dbus.proxies
    from orlith.lib.deployment import ConfigurationSingleton

    process = start_hostnamed()

    ledger = sysledger.Sysledger()

    bus = real_dbus.SystemBus()
    assert ledger.system_bus is bus
    assert ledger.config is ConfigurationSingleton().configobj
    proxy = ledger.hostnamed
    assert isinstance(proxy, dbus.proxies.ProxyObject)
    assert (proxy.requested_bus_name, proxy.object_path) == (HOSTNAME_NAME, HOSTNAME_PATH)
    # The proxy is bound to the process started above, and it answers.
    daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    owner = bus.get_name_owner(HOSTNAME_NAME)
    assert proxy.bus_name == owner
    assert daemon.GetConnectionUnixProcessID(owner, dbus_interface="org.freedesktop.DBus") == process.pid
    proxy.Ping(dbus_interface="org.freedesktop.DBus.Peer")
    assert sysledger.Sysledger() is ledger


def test_construction_fails_until_the_hostname_service_is_there(sysledger, start_hostnamed, real_dbus):
    assert not real_dbus.SystemBus().name_has_owner(HOSTNAME_NAME)

    with pytest.raises(real_dbus.exceptions.DBusException):
        sysledger.Sysledger()

    # The failed construction left no instance behind: the next call builds one.
    start_hostnamed()
    assert sysledger.Sysledger().hostnamed.requested_bus_name == HOSTNAME_NAME
