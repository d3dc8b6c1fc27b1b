"""The kit's bus level: services declared in a test, on private buses, with
the replies, errors and delays declared, the calls each received, and a
restart, a stop or a freeze within the test.

The calls go over a connection of the test's own with call_blocking, which
asks for no introspection data first: what is measured is the member alone.
"""

import os
import threading
import time

import pytest

from orlith_testkit import DBusError, Member

pytestmark = pytest.mark.bus

NAME, PATH, IFACE = "org.orlith.kit.Declared", "/org/orlith/kit", "org.orlith.kit.Iface"


@pytest.fixture
def bus(real_dbus):
    connection = real_dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    yield connection
    connection.close()


def call(bus, member, signature="", args=(), timeout=5.0):
    return bus.call_blocking(NAME, PATH, IFACE, member, signature, args, timeout=timeout)


def test_declared_members_reply_as_declared_and_record_their_calls(orlith_service, bus, real_dbus):
    service = orlith_service(NAME, Member("GetStatus", "b", "s", "enforcing", "permissive"),
                             Member("Apply", "sau", "", None),
                             Member("Pair", "", "si", ["a", 1]),
                             Member("Refuse", "s", "s", DBusError("org.example.Error.Denied", "no {member} on {path}")),
                             path=PATH, interface=IFACE)

    assert [call(bus, "GetStatus", "b", (False,)) for _ in range(3)] == ["enforcing", "permissive", "permissive"]
    assert call(bus, "Apply", "sau", ("rule", [1, 2])) is None
    assert call(bus, "Pair") == ("a", 1)
    with pytest.raises(real_dbus.exceptions.DBusException) as refused:
        call(bus, "Refuse", "s", ("why",))
    assert (refused.value.get_dbus_name(), refused.value.get_dbus_message()) == \
        ("org.example.Error.Denied", "no Refuse on %s" % PATH)
    # The sample's members are there beside the declared ones.
    assert call(bus, "Join", "sss", ("a", "b", "c")) == "sample:a|b|c"

    assert service.calls() == [("GetStatus", [False])] * 3 + [
        ("Apply", ["rule", [1, 2]]), ("Pair", []), ("Refuse", ["why"]), ("Join", ["a", "b", "c"])]


def test_a_delay_holds_up_only_its_own_caller(orlith_service, bus, real_dbus, orlith_buses):
    orlith_service(NAME, Member("Slow", "", "s", "late", delay=1.0), Member("Quick", "", "s", "now"),
                   path=PATH, interface=IFACE)
    # The slow call on a connection and a thread of its own: libdbus lets
    # one thread at a time block on a connection.
    other = real_dbus.bus.BusConnection(orlith_buses.system.address)
    slow = {}
    started = time.monotonic()
    thread = threading.Thread(target=lambda: slow.update(reply=call(other, "Slow"), at=time.monotonic()))
    thread.start()
    try:
        time.sleep(0.2)
        assert call(bus, "Quick") == "now"
        assert time.monotonic() - started < 0.9
    finally:
        thread.join(10)
        other.close()
    assert slow["reply"] == "late" and slow["at"] - started >= 1.0


def test_a_frozen_service_answers_nothing_until_thawed(orlith_service, bus, real_dbus):
    service = orlith_service(NAME, path=PATH, interface=IFACE)
    service.freeze()

    with pytest.raises(real_dbus.exceptions.DBusException) as unanswered:
        call(bus, "Echo", "v", ("x",), timeout=0.5)
    assert unanswered.value.get_dbus_name() == "org.freedesktop.DBus.Error.NoReply"
    service.thaw()
    assert call(bus, "Echo", "v", ("y",)) == "y"


def test_a_restart_gives_the_name_a_new_owner_and_a_stop_leaves_it_unowned(orlith_service, bus, real_dbus):
    service = orlith_service(NAME, path=PATH, interface=IFACE, token="first")
    assert call(bus, "GetStatus", "b", (False,)) == "first:idle"
    owner = bus.get_name_owner(NAME)

    service.restart(token="second")
    assert bus.get_name_owner(NAME) != owner
    assert call(bus, "GetStatus", "b", (False,)) == "second:idle"
    service.stop()

    assert not bus.name_has_owner(NAME)
    assert service.calls() == [("GetStatus", [False])] * 2


def test_the_responder_relays_to_a_service_on_the_session_bus(orlith_responder, orlith_service, bus):
    orlith_service(NAME, Member("Mode", "s", "s", "relayed"), bus="session", path=PATH, interface=IFACE)
    request = '{"bus_name": "%s", "object_path": "%s", "method_name": "Mode", "interface": "%s", ' \
              '"parameters": ["x"]}' % (NAME, PATH, IFACE)

    assert bus.call_blocking(orlith_responder.name, orlith_responder.path, orlith_responder.interface,
                             "middleman", "s", (request,)) == "relayed"


def test_hostnamed_answers_and_refuses_its_setters(orlith_hostnamed, bus, real_dbus):
    where = (orlith_hostnamed.name, orlith_hostnamed.path)
    properties = "org.freedesktop.DBus.Properties"

    assert bus.call_blocking(*where, properties, "Get", "ss", (orlith_hostnamed.interface, "Hostname")) == \
        open("/proc/sys/kernel/hostname").read().strip()
    with pytest.raises(real_dbus.exceptions.DBusException) as refused:
        bus.call_blocking(*where, orlith_hostnamed.interface, "SetHostname", "sb", ("changed", False))
    assert refused.value.get_dbus_name() == "org.freedesktop.DBus.Error.AccessDenied"


@pytest.mark.parametrize("token", ["first", "second"])
def test_the_shared_invoker_reaches_each_tests_own_service(orlith_service, token):
    # Rulebroker() is one invoker for the whole run: the second run of this
    # test meets a new process under the same name, which it reaches only
    # because the first one's proxy was dropped when its test ended.
    from orlith.module.rulebroker.rulebroker import Rulebroker

    orlith_service(NAME, path=PATH, interface=IFACE, token=token)

    assert Rulebroker().get_status(NAME, PATH, IFACE) == token + ":idle"
