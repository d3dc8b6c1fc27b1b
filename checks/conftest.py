"""Fixtures of the reliability checks (./run check), apart from ./run test.

The checks reuse the test support code (tests/support): the recording fake
binding, private dbus-daemons, the sample service and the suite's real-bus
fixtures. Only the responder here belongs to the checks, so that they can
kill and restart it.
"""

import os
import sys

import pytest

CHECKS = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(CHECKS)
sys.path.insert(0, os.path.join(ROOT, "tests"))

from support.buses import Service  # noqa: E402
from support.fixtures import RESPONDER, broker, private_buses, real_dbus, service  # noqa: E402,F401 (fixtures)


@pytest.fixture
def responder(private_buses):
    """The stand-in policy responder, started for one test (which may kill
    and restart it) and stopped after it."""
    service = Service([RESPONDER])
    try:
        yield service.start()
    finally:
        service.stop()
