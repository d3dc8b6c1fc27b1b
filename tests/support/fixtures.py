"""Real-bus fixtures of the project's own suite (tests/conftest.py,
tests/bus/conftest.py) and its reliability checks (checks/conftest.py),
on the test kit's (orlith_testkit.plugin): the buses, the services, the
responder and hostnamed are the kit's fixtures.

A conftest imports the ones it wants; each then works as if defined there.
"""

import importlib
import sys

import pytest


@pytest.fixture
def real_dbus(orlith_buses):
    """The real dbus binding, imported only once the private buses exist."""
    dbus = importlib.import_module("dbus")
    # A fake binding left in sys.modules by another test would make these
    # tests pass without ever touching a bus.
    if getattr(getattr(dbus, "SystemBus", None), "__module__", None) != "dbus._dbus":
        pytest.fail("sys.modules['dbus'] is not the real binding: %r" % (dbus,))
    return dbus


@pytest.fixture
def broker(real_dbus):
    """A fresh shared Rulebroker on the real binding and the private system
    bus: the stand-in Singleton's reset() gives a new invoker."""
    from orlith.module.rulebroker.rulebroker import Rulebroker

    module = sys.modules["orlith.module.rulebroker.rulebroker"]
    if module.dbus is not real_dbus:
        pytest.fail("the rulebroker module was imported with another dbus: %r" % (module.dbus,))
    Rulebroker.reset()
    try:
        yield Rulebroker()
    finally:
        Rulebroker.reset()
