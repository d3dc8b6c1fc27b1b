"""Fixtures for the tests that run against real D-Bus daemons.

Nothing here starts a process unless a test asks for one of these fixtures,
so the unit tests never need dbus-daemon.
"""

import pytest

from support.buses import spawn_service
from support.fixtures import RESPONDER, private_buses, real_dbus, service  # noqa: F401 (fixtures)


@pytest.fixture(scope="session")
def responder(private_buses):
    """The stand-in policy responder, serving on the private system bus."""
    service = spawn_service([RESPONDER])
    yield service
    service.stop()
