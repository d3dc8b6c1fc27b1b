"""Fixtures of the whole suite.

Nothing here starts a process unless a test asks for one of these fixtures,
so the unit tests never need dbus-daemon.
"""

import pytest

from devbus.responder import Responder
from support.fixtures import private_buses, real_dbus, service  # noqa: F401 (fixtures)
from support.logs import logged, records  # noqa: F401 (fixtures)


@pytest.fixture(scope="session")
def responder(private_buses):
    """The stand-in policy responder, serving on the private system bus."""
    responder = Responder().start()
    yield responder
    responder.stop()
