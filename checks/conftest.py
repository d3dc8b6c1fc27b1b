"""Fixtures of the reliability checks (./run check), apart from ./run test.

The checks reuse the test support code (tests/support, on sys.path through
pytest.ini) and the test kit: its recording fake binding and its real-bus
fixtures.
Only the responder here belongs to the checks, so that they can kill and
restart it.
"""

import pytest

from orlith_testkit.bus.responder import Responder
from support.fixtures import broker, real_dbus  # noqa: F401 (fixtures)


@pytest.fixture
def responder(orlith_buses):
    """The stand-in policy responder, started for one test (which may kill
    and restart it) and stopped after it."""
    responder = Responder()
    try:
        yield responder.start()
    finally:
        responder.stop()
