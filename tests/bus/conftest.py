"""What the bus tests share: the real-bus Rulebroker, and systemd-hostnamed."""

import pytest

from devbus.hostnamed import Hostnamed
from support.fixtures import broker  # noqa: F401 (fixture)


@pytest.fixture
def hostnamed(private_buses):
    """systemd-hostnamed on the private system bus, for one test."""
    started = Hostnamed()
    yield started.start()
    started.stop()
