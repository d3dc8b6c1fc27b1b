"""Sysledger against the real host-name service on the private system bus.

systemd-hostnamed serves on whichever system bus DBUS_SYSTEM_BUS_ADDRESS
names, so each test that needs it starts its own on the private bus and
stops it afterwards. Nothing here reads a file of the machine's through the
module.
"""

import ctypes
import os
import signal
import subprocess
import tempfile
import time

import pytest

pytestmark = pytest.mark.bus

HOSTNAMED = "/usr/lib/systemd/systemd-hostnamed"
HOSTNAME_NAME, HOSTNAME_PATH = "org.freedesktop.hostname1", "/org/freedesktop/hostname1"


def wait_for(condition, what, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(0.02)


def die_with_parent():
    # In the child before exec: a killed test run takes hostnamed with it.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


@pytest.fixture
def start_hostnamed(private_buses, real_dbus):
    """Factory: starts systemd-hostnamed on the private system bus and returns
    its process once it owns its name. Every one started is stopped after the
    test, and the fixture waits until the bus has released the name."""
    bus = real_dbus.SystemBus()
    started = []

    def start():
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=private_buses.system.address)
        stderr = tempfile.TemporaryFile()
        process = subprocess.Popen([HOSTNAMED], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=stderr,
                                   preexec_fn=die_with_parent)
        started.append((process, stderr))
        wait_for(lambda: process.poll() is not None or bus.name_has_owner(HOSTNAME_NAME),
                 "%s to own %s" % (HOSTNAMED, HOSTNAME_NAME))
        if process.poll() is not None:
            stderr.seek(0)
            raise RuntimeError("%s exited with %s: %s"
                               % (HOSTNAMED, process.returncode, stderr.read().decode(errors="replace")))
        return process

    yield start
    for process, stderr in started:
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=2)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        stderr.close()
    wait_for(lambda: not bus.name_has_owner(HOSTNAME_NAME), "%s to be released" % HOSTNAME_NAME)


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
