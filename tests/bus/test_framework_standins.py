"""The stand-in ``orlith.module.utils.call_dbus_method`` on a real system bus."""

import pytest

pytestmark = pytest.mark.bus

UPGRADE = ("com.devud.systemupgrade", "/com/devud/systemupgrade",
           "com.devud.systemupgrade.interface", "GetSystemUpdateVersion")


@pytest.mark.parametrize("running, expected", [
    (True, ("1.2.3", "1.2.4")),
    (False, None),
], ids=["service-running", "no-service"])
def test_call_dbus_method(real_dbus, service, running, expected):
    from orlith.module.utils import call_dbus_method

    if running:
        service("system", UPGRADE[0], path=UPGRADE[1], upgrade_versions=("1.2.3", "1.2.4"))
    assert call_dbus_method(*UPGRADE) == expected
