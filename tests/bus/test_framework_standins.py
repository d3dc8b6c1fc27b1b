"""The stand-in ``orlith.module.utils.call_dbus_method`` on a real system bus."""

import pytest

from support.names import UPGRADE_CALL

pytestmark = pytest.mark.bus


@pytest.mark.parametrize("running, expected", [
    (True, ("1.2.3", "1.2.4")),
    (False, None),
], ids=["service-running", "no-service"])
def test_call_dbus_method(real_dbus, orlith_service, running, expected):
    from orlith.module.utils import call_dbus_method

    if running:
        orlith_service(UPGRADE_CALL[0], path=UPGRADE_CALL[1], upgrade_versions=("1.2.3", "1.2.4"))
    assert call_dbus_method(*UPGRADE_CALL) == expected
