"""Fixtures of the reliability checks (./run check), apart from ./run test.

The checks reuse the test support code (tests/support, on sys.path through
pytest.ini): the recording fake binding and the suite's real-bus fixtures.
Only the responder here belongs to the checks, so that they can kill and
restart it.
"""

import pytest

from devbus.responder import Responder
from support.fixtures import broker, private_buses, real_dbus, service  # noqa: F401 (fixtures)


@pytest.fixture
def responder(private_buses):
    """The stand-in policy responder, started for one test (which may kill
    and restart it) and stopped after it."""
    responder = Responder()
    try:
        yield responder.start()
    finally:
        responder.stop()
