"""Real-bus fixtures shared by the test suite (tests/conftest.py,
tests/bus/conftest.py) and the reliability checks (checks/conftest.py).

A conftest imports the ones it wants; each then works as if defined there.
Nothing starts a process unless a test asks for one of these fixtures.
"""

import importlib
import sys

import pytest

from devbus.buses import private_buses as started_private_buses
from devbus.sample import SampleService


@pytest.fixture(scope="session")
def private_buses():
    """One private system and one private session bus for the whole run.

    dbus-python keeps one shared SystemBus() connection per process, so the
    system bus must outlive every test that may have connected to it, and the
    address variables stay pointed at the stopped daemons afterwards.
    """
    with started_private_buses() as buses:
        yield buses


@pytest.fixture
def real_dbus(private_buses):
    """The real dbus binding, imported only once the private buses exist."""
    dbus = importlib.import_module("dbus")
    # A fake binding left in sys.modules by another test would make these
    # tests pass without ever touching a bus.
    if getattr(getattr(dbus, "SystemBus", None), "__module__", None) != "dbus._dbus":
        pytest.fail("sys.modules['dbus'] is not the real binding: %r" % (dbus,))
    return dbus


@pytest.fixture
def service(private_buses):
    """Factory: ``service(bus, name, path=..., interface=..., token=...,
    upgrade_versions=None)`` starts a sample service and returns its
    SampleService; every one started is stopped after the test."""
    started = []

    def start(bus, name, **options):
        sample = SampleService(bus, name, **options)
        started.append(sample)
        return sample.start()

    try:
        yield start
    finally:
        for sample in reversed(started):
            sample.stop()


@pytest.fixture
def broker(real_dbus):
    """A fresh shared Rulebroker on the real binding and the private system bus."""
    from orlith.module.rulebroker.rulebroker import Rulebroker

    module = sys.modules["orlith.module.rulebroker.rulebroker"]
    if module.dbus is not real_dbus:
        pytest.fail("the rulebroker module was imported with another dbus: %r" % (module.dbus,))
    Rulebroker.reset()
    try:
        yield Rulebroker()
    finally:
        Rulebroker.reset()
