"""The stand-in policy responder, driven over a real private system bus."""

import json
import threading
import time

import pytest

from support.names import EXISTS, RELAY, RESPONDER, RESPONDER_NAME, SEARCH_RESULTS

pytestmark = pytest.mark.bus

TARGET = "org.orlith.RelayTarget"


@pytest.fixture
def ask(real_dbus, orlith_responder):
    """ask(member, request, timeout=5, connection=None): call a responder
    member with a request given as an object (sent as JSON) or as the raw
    text, over the shared system-bus connection unless one is given."""

    def call(member, request, timeout=5, connection=None):
        proxy = (connection or real_dbus.SystemBus()).get_object(*RESPONDER)
        text = request if isinstance(request, str) else json.dumps(request)
        return proxy.get_dbus_method(member, RESPONDER_NAME)(text, timeout=timeout)

    return call


@pytest.fixture
def target(orlith_service):
    return orlith_service(TARGET, bus="session", token="relayed", upgrade_versions=("7.1", "7.2"))


def relay(target, method, parameters, **overrides):
    request = {"bus_name": target.name, "object_path": target.path,
               "method_name": method, "interface": target.interface,
               "parameters": parameters}
    request.update(overrides)
    return request


@pytest.mark.parametrize("method, parameters, expected", [
    ("Echo", ["hello"], "hello"),
    ("Echo", [[1, 2, 3]], [1, 2, 3]),
    ("Join", ["a", "b", "c"], "relayed:a|b|c"),
    ("SetStatus", ["busy"], "relayed:busy"),
], ids=["echo-text", "echo-array", "three-arguments", "set-status"])
def test_middleman_relays_call_and_reply(ask, target, method, parameters, expected):
    assert ask(RELAY, relay(target, method, parameters)) == expected


@pytest.mark.parametrize("overrides, expected", [
    # Replies keep their shape: several values come back together, none as None.
    ({"method_name": "GetSystemUpdateVersion",
      "interface": "com.devud.systemupgrade.interface"}, ("7.1", "7.2")),
    ({"bus_name": "org.freedesktop.DBus", "object_path": "/org/freedesktop/DBus",
      "method_name": "Ping", "interface": "org.freedesktop.DBus.Peer"}, None),
], ids=["two-values", "no-value"])
def test_middleman_reply_shapes(ask, target, overrides, expected):
    assert ask(RELAY, relay(target, None, [], **overrides)) == expected


def test_middleman_passes_target_error_back(ask, target, real_dbus):
    with pytest.raises(real_dbus.exceptions.DBusException) as caught:
        ask(RELAY, relay(target, "Fail", ["x"]))
    assert caught.value.get_dbus_name() == "org.orlith.Sample.Error.Failed"
    assert "relayed" in caught.value.get_dbus_message()


@pytest.mark.parametrize("bus_name, expected", [
    (TARGET, True),
    ("org.orlith.NobodyHere", False),
    (None, False),
], ids=["owned", "not-owned", "null"])
def test_check_object_exists(ask, target, bus_name, expected):
    reply = ask(EXISTS, {"bus_name": bus_name, "object_path": target.path},
                timeout=2)
    assert reply is not None and bool(reply) is expected


@pytest.mark.parametrize("member, request_text, clue", [
    (RELAY, "not json", "not JSON"),
    (RELAY, "[1, 2]", "must be a JSON object"),
    (RELAY, json.dumps({"bus_name": TARGET, "object_path": "/"}), "lacks the key"),
    (RELAY, json.dumps({"bus_name": TARGET, "object_path": "/", "method_name": "Echo",
                              "interface": "org.orlith.Sample", "parameters": "x"}),
     "'parameters' must be an array"),
    (RELAY, json.dumps({"bus_name": None, "object_path": "/", "method_name": "Echo",
                              "interface": "org.orlith.Sample", "parameters": []}),
     "'bus_name' must be a string"),
    (EXISTS, json.dumps({"bus_name": TARGET}), "lacks the key 'object_path'"),
], ids=["not-json", "array", "missing-key", "parameters-not-array", "null-bus-name",
        "exists-missing-path"])
def test_bad_request_is_an_error_reply(ask, target, real_dbus, member, request_text, clue):
    with pytest.raises(real_dbus.exceptions.DBusException) as caught:
        ask(member, request_text)
    assert caught.value.get_dbus_name() == RESPONDER_NAME + ".Error.BadRequest"
    assert clue in caught.value.get_dbus_message()
    assert ask(RELAY, relay(target, "Echo", ["still here"])) == "still here"


def test_argument_dbus_cannot_carry_is_an_error_reply(ask, target, real_dbus):
    with pytest.raises(real_dbus.exceptions.DBusException) as caught:
        ask(RELAY, relay(target, "Echo", [None]))
    assert caught.value.get_dbus_name() == RESPONDER_NAME + ".Error.InvalidArguments"


def test_slow_target_does_not_hold_up_other_callers(ask, target, real_dbus, orlith_buses):
    # The slow caller gets a connection of its own: libdbus lets only one
    # thread at a time block on a shared connection, which would hide what
    # the responder does.
    own = real_dbus.bus.BusConnection(orlith_buses.system.address)
    slow = {}
    thread = threading.Thread(target=lambda: slow.setdefault(
        "reply", ask(RELAY, relay(target, "Sleep", [2.0]), connection=own)))
    thread.start()
    try:
        time.sleep(0.3)  # let the slow call reach the target first
        started = time.monotonic()
        assert ask(RELAY, relay(target, "Echo", ["quick"])) == "quick"
        assert time.monotonic() - started < 1.0
    finally:
        thread.join(10)
        own.close()
    assert slow.get("reply") == "relayed:slept"


def test_a_target_slower_than_the_responders_limit_gets_the_responders_own_error(real_dbus, broker, orlith_responder,
                                                                                  orlith_service):
    # The longest wait a caller gives the relay, 9.9 s for this bus name, is
    # longer than the stand-in's own (9.5 s): the error must say whose it is.
    search = orlith_service(SEARCH_RESULTS, bus="session", token="search")

    with pytest.raises(real_dbus.exceptions.DBusException) as caught:
        broker.invoke_multi_parameters(search.name, search.path, "Sleep", search.interface, [12.0],
                                       is_session_bus=True)

    assert caught.value.get_dbus_name() == RESPONDER_NAME + ".Error.TargetNoReply"
    assert caught.value.get_dbus_message() == (
        "the stand-in policy responder gave up on %s %s %s.Sleep after its own limit of 9.5 s"
        % (search.name, search.path, search.interface))
