"""An agent function and its tests at both levels of the orlith test kit.

    python3 -m pytest -p orlith_testkit.fallback test_policy_mode.py

(-p orlith_testkit.fallback only where the agent's own framework is not
installed: the kit's stand-ins then fill in for it.)
"""

import pytest

from orlith.module.rulebroker.rulebroker import Rulebroker
from orlith_testkit import DBusError, Member

NAME, PATH, IFACE = "org.example.Policy", "/org/example/Policy", "org.example.Policy"


def policy_mode(bus_name, path, interface):
    """The agent's code under test: the policy's status as a str, or
    "unknown" where try_get_status fails (-1)."""
    status = Rulebroker().try_get_status(bus_name, path, interface)
    return "unknown" if status == -1 else str(status)


# Unit level: the modules' real code on the recording fake binding, no bus.

@pytest.fixture
def fake(orlith_fake_modules):
    orlith_fake_modules.use_in(globals())  # Rulebroker here: one bound to the fake, for this test
    return orlith_fake_modules.dbus


def test_the_mode_is_the_status_the_service_replies(fake):
    fake.reply(NAME, PATH, "GetStatus", "enforcing")

    assert policy_mode(NAME, PATH, IFACE) == "enforcing"
    assert fake.member_calls() == [(NAME, PATH, "GetStatus", (None,), {"dbus_interface": IFACE, "timeout": 5})]


@pytest.mark.parametrize("error", ["ServiceUnknown", "NoReply", "AccessDenied"])
def test_a_failed_call_gives_unknown(fake, error):
    fake.reply(NAME, PATH, "GetStatus", DBusError(error))

    assert policy_mode(NAME, PATH, IFACE) == "unknown"


def test_each_call_asks_again(fake):
    fake.reply(NAME, PATH, "GetStatus", "enforcing", DBusError("NoReply"), "permissive")

    assert [policy_mode(NAME, PATH, IFACE) for _ in range(4)] == ["enforcing", "unknown", "permissive", "permissive"]


# Bus level: a private system bus, the real binding, a service declared here.

def test_the_mode_from_a_service_on_the_bus(orlith_service):
    policy = orlith_service(NAME, Member("GetStatus", "b", "s", "enforcing"), path=PATH, interface=IFACE)

    assert policy_mode(NAME, PATH, IFACE) == "enforcing"
    assert policy.calls() == [("GetStatus", [False])]  # try_get_status sends None, a false boolean


def test_an_error_reply_and_a_service_gone_give_unknown(orlith_service):
    policy = orlith_service(NAME, Member("GetStatus", "b", "s", DBusError("org.example.Error.Locked", "locked"),
                                         "permissive"), path=PATH, interface=IFACE)

    assert policy_mode(NAME, PATH, IFACE) == "unknown"
    assert policy_mode(NAME, PATH, IFACE) == "permissive"
    policy.stop()
    assert policy_mode(NAME, PATH, IFACE) == "unknown"
