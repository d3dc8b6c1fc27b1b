"""Fixtures of the reliability checks (./run check), apart from ./run test.

The checks reuse the test support code (tests/support): the recording fake
binding, private dbus-daemons and the sample service. Their real-bus
fixtures are session-wide like the suite's, since dbus.SystemBus() is one
shared connection per process, but the responder here belongs to the checks
so that they can kill and restart it.
"""

import collections
import importlib
import os
import sys

import pytest

CHECKS = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(CHECKS)
sys.path.insert(0, os.path.join(ROOT, "tests"))

from support.buses import PrivateBus, Service  # noqa: E402
from support.sample import SampleService  # noqa: E402

RESPONDER = os.path.join(ROOT, "standins", "responder", "policy_responder.py")

Buses = collections.namedtuple("Buses", "system session")


@pytest.fixture(scope="session")
def private_buses():
    with PrivateBus("system") as system, PrivateBus("session") as session:
        for bus in (system, session):
            os.environ[bus.variable] = bus.address
        yield Buses(system, session)


@pytest.fixture(scope="session")
def real_dbus(private_buses):
    dbus = importlib.import_module("dbus")
    if getattr(getattr(dbus, "SystemBus", None), "__module__", None) != "dbus._dbus":
        pytest.fail("sys.modules['dbus'] is not the real binding: %r" % (dbus,))
    return dbus


@pytest.fixture
def responder(private_buses):
    """The stand-in policy responder, started for one test (which may kill
    and restart it) and stopped after it."""
    service = Service([RESPONDER])
    try:
        yield service.start()
    finally:
        service.stop()


@pytest.fixture
def service(private_buses):
    """Factory of sample services, each stopped after the test."""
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
    """A fresh Rulebroker on the real binding and the private system bus."""
    from orlith.module.rulebroker.rulebroker import Rulebroker

    module = sys.modules["orlith.module.rulebroker.rulebroker"]
    if module.dbus is not real_dbus:
        pytest.fail("the rulebroker module was imported with another dbus: %r" % (module.dbus,))
    Rulebroker.reset()
    try:
        yield Rulebroker()
    finally:
        Rulebroker.reset()
