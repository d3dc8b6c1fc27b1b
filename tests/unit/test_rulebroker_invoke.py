"""Invoker state, the proxy cache, single-argument calls and the status shortcuts."""

import logging

import pytest

from orlith_testkit.unit.fake_dbus import DBusException
from support.calls import TAGS, assert_options
from support.names import RELAY, RESPONDER, RESPONDER_NAME, B, I, M, P

SYSTEM_CALL = (logging.DEBUG, "INVOKE POLICY SYSTEM BUS " + TAGS)
SESSION_CALL = (logging.DEBUG, "INVOKE POLICY SESSION BUS " + TAGS)


def options(interface, timeout):
    return {"dbus_interface": interface, "timeout": timeout}


# ---- state and proxies


def test_constructor_opens_the_system_bus_and_starts_empty(fake, rulebroker):
    instance = rulebroker.Rulebroker()

    assert fake.calls == [("SystemBus",)]
    assert list(vars(instance)) == ["system_bus", "rules", "cache"]
    assert instance.system_bus is fake.bus
    assert type(instance.rules) is dict and instance.rules == {}
    assert type(instance.cache) is set and instance.cache == set()


def test_constructor_passes_a_system_bus_failure_on(fake, rulebroker, monkeypatch):
    failure = DBusException("no system bus")

    def refuse():
        raise failure

    monkeypatch.setattr(fake, "SystemBus", refuse)

    with pytest.raises(DBusException) as raised:
        rulebroker.Rulebroker()
    assert raised.value is failure


def test_policy_bus_asks_any_bus_once_per_path(rulebroker):
    class Bus:
        def __init__(self):
            self.requests = []

        def get_object(self, *args, **kwargs):
            self.requests.append((args, kwargs))
            return object()

    bus, name = Bus(), "org.orlith.Name"
    wrapper = rulebroker.PolicyBus(bus_name=name, bus=bus)
    assert list(vars(wrapper)) == ["objects", "bus_name", "bus"]
    assert wrapper.objects == {} and wrapper.bus_name is name and wrapper.bus is bus

    first = wrapper.get_object("/a")
    again = wrapper.get_object(path="/a")
    other = wrapper.get_object("/b")

    assert first is again and other is not first
    assert bus.requests == [((name, "/a"), {}), ((name, "/b"), {})]
    assert wrapper.objects == {"/a": first, "/b": other}


@pytest.mark.parametrize("break_it", [
    lambda w: (delattr(w, "bus_name"), setattr(w, "bus", object())),
    lambda w: delattr(w, "bus_name"),
    lambda w: delattr(w, "bus"),
], ids=["no-bus_name-and-a-bus-without-get_object", "no-bus_name", "no-bus"])
def test_a_broken_policy_bus_fails_where_python_does(fake, rulebroker, twin, break_it):
    # The callee, self.bus.get_object, is looked up before its argument
    # self.bus_name.
    errors = []
    for cls in (twin.PolicyBus, rulebroker.PolicyBus):
        wrapper = cls(fake.bus, "org.orlith.Name")
        break_it(wrapper)
        with pytest.raises(AttributeError) as raised:
            wrapper.get_object("/a")
        errors.append(str(raised.value))
    assert errors[0] == errors[1]


def test_same_bus_and_path_give_one_request_and_the_identical_proxy(fake, rulebroker, broker):
    first = broker.get_object(B, P)
    again = broker.get_object(object_path=P, bus_name=B)

    assert again is first
    assert fake.get_object_calls() == [(B, P)]
    (wrapper,) = broker.rules.values()
    assert type(wrapper) is rulebroker.PolicyBus
    assert (wrapper.bus_name, wrapper.bus, wrapper.objects) == (B, broker.system_bus, {P: first})


def test_same_path_under_two_bus_names_gives_two_wrappers(fake, broker):
    first = broker.get_object("org.orlith.One", P)
    second = broker.get_object("org.orlith.Two", P)

    assert fake.get_object_calls() == [("org.orlith.One", P), ("org.orlith.Two", P)]
    assert (first.bus_name, second.bus_name) == ("org.orlith.One", "org.orlith.Two")
    assert list(broker.rules) == ["org.orlith.One", "org.orlith.Two"]
    for name, wrapper in broker.rules.items():
        assert wrapper.bus_name == name and wrapper.bus is broker.system_bus


def test_failed_proxy_request_keeps_the_wrapper_and_asks_again(fake, broker):
    failure = DBusException("no such name")
    fake.fail_get_object(B, P, failure, None)

    with pytest.raises(DBusException) as raised:
        broker.get_object(B, P)
    assert raised.value is failure
    wrapper = broker.rules[B]
    assert wrapper.objects == {}

    proxy = broker.get_object(B, P)

    assert broker.rules[B] is wrapper and wrapper.objects == {P: proxy}
    assert fake.get_object_calls() == [(B, P), (B, P)]


# ---- invoke


@pytest.mark.parametrize("extra", [{}, {"is_retry": True}, {"is_retry": False, "is_session_bus": False}],
                         ids=["defaults", "is_retry", "explicit-false"])
def test_direct_invoke_calls_the_member_with_one_argument(fake, broker, records, extra):
    argument, answer = object(), object()
    fake.reply(B, P, M, answer)

    result = broker.invoke(B, P, M, I, argument, **extra)

    assert result is answer
    assert records() == [SYSTEM_CALL]
    ((bus, path, member, args, kwargs),) = fake.member_calls()
    assert (bus, path, member) == (B, P, M)
    assert len(args) == 1 and args[0] is argument
    assert_options(kwargs, I, 5)
    assert fake.get_object_calls() == [(B, P)]


RELAY_TEXTS = [
    (("a", "/b", "c", "d", 1),
     '{"bus_name": "a", "object_path": "/b", "method_name": "c", "interface": "d", "parameters": [1]}'),
    (("org.\u00e9", "/\u00fc", "m", "i", "\u65e5\u672c"),
     '{"bus_name": "org.\\u00e9", "object_path": "/\\u00fc", "method_name": "m", "interface": "i", '
     '"parameters": ["\\u65e5\\u672c"]}'),
    (("a", "/b", "c", "d", [1, "two"]),
     '{"bus_name": "a", "object_path": "/b", "method_name": "c", "interface": "d", "parameters": [[1, "two"]]}'),
    ((None, "/b", "c", "d", {"k": None, "t": True, "f": 1.5}),
     '{"bus_name": null, "object_path": "/b", "method_name": "c", "interface": "d", '
     '"parameters": [{"k": null, "t": true, "f": 1.5}]}'),
]


@pytest.mark.parametrize("call, text", RELAY_TEXTS, ids=["plain", "non-ascii", "list", "null-and-object"])
def test_relay_sends_the_request_text_byte_for_byte(fake, broker, records, call, text):
    answer = object()
    fake.reply(*RESPONDER, RELAY, answer)

    result = broker.invoke(*call, is_session_bus=True)

    assert result is answer
    bus_name, path, member, interface, _ = call
    assert records() == [(logging.DEBUG, "INVOKE POLICY SESSION BUS b:%s, p:%s, m:%s, i:%s"
                          % (bus_name, path, member, interface))]
    assert fake.get_object_calls() == [RESPONDER]
    ((bus, path, member, args, kwargs),) = fake.member_calls()
    assert (bus, path, member, args) == (*RESPONDER, RELAY, (text,))
    assert_options(kwargs, RESPONDER_NAME, 5)
    assert broker.rules == {}


def test_relay_of_a_parameter_without_json_form_sends_nothing(fake, broker, records):
    with pytest.raises(TypeError) as raised:
        broker.invoke(B, P, M, I, object(), True)

    assert str(raised.value) == "Object of type object is not JSON serializable"
    assert records() == [SESSION_CALL]
    assert fake.member_calls() == []


def test_try_invoke_of_a_parameter_without_json_form(fake, broker, records):
    assert broker.try_invoke(B, P, M, I, object(), True) == -1

    assert records() == [SESSION_CALL, (logging.ERROR, "POLICY INVOCATION ERROR %s - Object of type "
                                                       "object is not JSON serializable" % TAGS)]
    assert fake.member_calls() == []


class Truthy:
    def __bool__(self):
        return True


@pytest.mark.parametrize("flag, relayed", [
    (True, True), (1, True), ("no", True), ([0], True), (Truthy(), True),
    (False, False), (None, False), (0, False), ("", False), ([], False),
], ids=["True", "1", "text", "list", "object", "False", "None", "0", "empty-text", "empty-list"])
def test_is_session_bus_is_taken_by_truth(fake, broker, records, flag, relayed):
    broker.invoke(B, P, M, I, "x", flag)

    assert records() == [SESSION_CALL if relayed else SYSTEM_CALL]
    assert fake.get_object_calls() == [RESPONDER if relayed else (B, P)]
    assert [c[2] for c in fake.member_calls()] == [RELAY if relayed else M]


def test_relays_ask_for_the_responder_every_time_direct_calls_once(fake, broker):
    for _ in range(2):
        broker.invoke(B, P, M, I, "x", True)
    for _ in range(2):
        broker.invoke(B, P, M, I, "x")

    assert fake.get_object_calls() == [RESPONDER, RESPONDER, (B, P)]
    assert len(fake.member_calls()) == 4


# ---- status shortcuts and try_ methods


@pytest.mark.parametrize("method, args, member, sent", [
    ("get_status", (B, P, I), "GetStatus", None),
    ("set_status", (B, P, I, "busy"), "SetStatus", "busy"),
], ids=["get", "set"])
def test_status_calls_are_direct_calls_of_their_member(fake, broker, records, method, args, member, sent):
    fake.reply(B, P, member, "reply")

    assert getattr(broker, method)(*args) == "reply"

    assert records() == [(logging.DEBUG, "INVOKE POLICY SYSTEM BUS b:%s, p:%s, m:%s, i:%s" % (B, P, member, I))]
    assert fake.member_calls() == [(B, P, member, (sent,), options(I, 5))]


@pytest.mark.parametrize("method, args, expected", [
    ("get_status", (B, P, I), (B, P, "GetStatus", I, None)),
    ("set_status", (B, P, I, "on"), (B, P, "SetStatus", I, "on")),
    ("try_invoke", (B, P, M, I, "x"), (B, P, M, I, "x", False)),
    ("try_invoke", (B, P, M, I, "x", "yes"), (B, P, M, I, "x", "yes")),
    ("try_get_status", (B, P, I), (B, P, "GetStatus", I, None)),
    ("try_set_status", (B, P, I, "on"), (B, P, "SetStatus", I, "on")),
], ids=["get_status", "set_status", "try_invoke", "try_invoke-session", "try_get_status", "try_set_status"])
def test_shortcuts_go_through_invoke_on_self(fake, broker, spy, method, args, expected):
    seen, answer = spy("invoke")  # what every shortcut must go through

    assert getattr(broker, method)(*args) is answer
    assert seen == [(expected, {})]
    assert fake.calls == []


TRY_METHODS = [
    ("try_invoke", (B, P, M, I, "x"), M, SYSTEM_CALL, logging.ERROR, "POLICY INVOCATION ERROR " + TAGS),
    ("try_get_status", (B, P, I), "GetStatus",
     (logging.DEBUG, "INVOKE POLICY SYSTEM BUS b:%s, p:%s, m:GetStatus, i:%s" % (B, P, I)),
     logging.WARNING, "FAILED TO GET POLICY STATUS b:%s, p:%s, i:%s" % (B, P, I)),
    ("try_set_status", (B, P, I, "on"), "SetStatus",
     (logging.DEBUG, "INVOKE POLICY SYSTEM BUS b:%s, p:%s, m:SetStatus, i:%s" % (B, P, I)),
     logging.WARNING, "FAILED TO SET POLICY RULE b:%s, p:%s, i:%s" % (B, P, I)),
]
TRY_IDS = [row[0] for row in TRY_METHODS]


def fail_member(fake, member, failure):
    fake.reply(B, P, member, failure)


def fail_proxy(fake, member, failure):
    fake.fail_get_object(B, P, failure)


@pytest.mark.parametrize("where", [fail_member, fail_proxy], ids=["remote", "proxy"])
@pytest.mark.parametrize("failure", [DBusException("org.x.Error.Failed: boom"), ValueError("org.x.Error.Failed: boom")],
                         ids=["dbus", "other"])
@pytest.mark.parametrize("method, args, member, debug, level, message", TRY_METHODS, ids=TRY_IDS)
def test_try_methods_turn_an_ordinary_failure_into_one_record_and_minus_one(
        fake, broker, records, where, failure, method, args, member, debug, level, message):
    where(fake, member, failure)

    result = getattr(broker, method)(*args)

    assert result == -1 and type(result) is int
    assert records() == [debug, (level, message + " - org.x.Error.Failed: boom")]


def test_try_invoke_of_a_failing_relay(fake, broker, records):
    fake.reply(*RESPONDER, RELAY, DBusException("no reply"))

    assert broker.try_invoke(B, P, M, I, "x", True) == -1
    assert records() == [SESSION_CALL, (logging.ERROR, "POLICY INVOCATION ERROR %s - no reply" % TAGS)]


@pytest.mark.parametrize("failure", [KeyboardInterrupt, SystemExit], ids=["interrupt", "exit"])
@pytest.mark.parametrize("method, args, member, debug, level, message", TRY_METHODS, ids=TRY_IDS)
def test_try_methods_let_exceptions_outside_exception_through(
        fake, broker, records, failure, method, args, member, debug, level, message):
    raised_here = failure()
    fake.reply(B, P, member, raised_here)

    with pytest.raises(failure) as raised:
        getattr(broker, method)(*args)
    assert raised.value is raised_here
    assert records() == [debug]


@pytest.mark.parametrize("method, args, member, debug, level, message", TRY_METHODS, ids=TRY_IDS)
def test_remote_reply_of_minus_one_is_passed_on(fake, broker, records, method, args, member, debug, level, message):
    fake.reply(B, P, member, -1)

    assert getattr(broker, method)(*args) == -1
    assert records() == [debug]
