"""Choosing between a primary and an alternative remote object."""

import array
import collections
import datetime
import decimal
import functools
import io
import itertools
import logging
import re
import types

import pytest

from orlith_testkit.unit.fake_dbus import DBusException
from support.names import EXISTS, RESPONDER, RESPONDER_NAME
from support.surface import RULEBROKER_METHODS, parameters_after_self

PRIMARY = ("org.orlith.Primary", "/org/orlith/Primary", "PrimaryMember", "org.orlith.PrimaryIface")
ALTERNATIVE = ("org.orlith.Alternative", "/org/orlith/Alternative", "AltMember", "org.orlith.AltIface")
MISSING_DEBUG = (logging.DEBUG, "org.orlith.Primary, /org/orlith/Primary does not exist. "
                                "Trying org.orlith.Alternative, /org/orlith/Alternative")
MISSING_ERROR = (logging.ERROR, "org.orlith.Alternative, /org/orlith/Alternative does not exist as well. Ignore.")


class Selection:
    """One of the two selection methods with its own argument objects."""

    def __init__(self, broker, method):
        self.broker, self.method = broker, method
        self.with_parameters = method == "select_object_and_parameters"
        self.parameters, self.alternative_parameters = ["p", 1], ["a", 2]
        self.none = (None,) * (5 if self.with_parameters else 4)

    def args(self, primary=PRIMARY, alternative=ALTERNATIVE):
        if not self.with_parameters:
            return (*primary, *alternative)
        return (*primary, self.parameters, *alternative, self.alternative_parameters)

    def result_of(self, names, parameters):
        return (*names, parameters) if self.with_parameters else tuple(names)

    def primary(self, names=PRIMARY):
        return self.result_of(names, self.parameters)

    def alternative(self, names=ALTERNATIVE):
        return self.result_of(names, self.alternative_parameters)

    def __call__(self, *flag, primary=PRIMARY, alternative=ALTERNATIVE):
        return getattr(self.broker, self.method)(*self.args(primary, alternative), *flag)


@pytest.fixture(params=["select_object", "select_object_and_parameters"])
def select(request, broker):
    return Selection(broker, request.param)


def assert_result(result, expected):
    assert type(result) is tuple and len(result) == len(expected)
    for got, wanted in zip(result, expected):
        assert got is wanted


def check_calls(fake):
    return fake.member_calls(EXISTS)


def exists_request(bus_name, path):
    return '{"bus_name": "%s", "object_path": "%s"}' % (bus_name, path)


# ---- decided by the cache


@pytest.mark.parametrize("cached, flag, chosen, primary", [
    ({PRIMARY[0], ALTERNATIVE[0]}, (), "primary", PRIMARY),
    ({PRIMARY[0]}, (True,), "primary", PRIMARY),
    ({ALTERNATIVE[0]}, (), "alternative", PRIMARY),
    ({ALTERNATIVE[0]}, (True,), "alternative", PRIMARY),
    ({PRIMARY[0]}, (), "primary", (PRIMARY[0], "/org/orlith/Elsewhere", "Other", "org.orlith.Other")),
], ids=["both-cached", "primary-relayed", "alternative", "alternative-relayed", "other-path"])
def test_cached_bus_name_decides_without_traffic(fake, broker, records, select, cached, flag, chosen, primary):
    broker.cache.update(cached)

    result = select(*flag, primary=primary)

    assert_result(result, select.primary(primary) if chosen == "primary" else select.alternative())
    assert fake.calls == [] and records() == []
    assert broker.cache == cached and broker.rules == {}


@pytest.mark.parametrize("relayed", [False, True], ids=["direct", "relayed"])
def test_a_cleared_cache_makes_the_next_selection_ask_again(fake, broker, records, select, relayed):
    # The primary exists at the first selection only.
    flag = (True,) if relayed else ()
    if relayed:
        fake.reply(*RESPONDER, EXISTS, True, False, True)
    else:
        fake.fail_get_object(*PRIMARY[:2], None, DBusException("gone"))
    assert_result(select(*flag), select.primary())
    assert_result(select(*flag), select.primary())
    asked = len(fake.calls)

    broker.cache.clear()
    if not relayed:
        # The probe is answered by the proxy cached in broker.rules, unasked.
        assert_result(select(), select.primary())
        assert len(fake.calls) == asked
        broker.cache.clear()
        broker.rules.pop(PRIMARY[0])

    assert_result(select(*flag), select.alternative())
    assert broker.cache == {ALTERNATIVE[0]}
    assert records() == ([] if relayed else [MISSING_DEBUG])


# ---- direct probe


def test_direct_probe_primary_present(fake, broker, records, select):
    assert_result(select(), select.primary())

    assert fake.get_object_calls() == [PRIMARY[:2]]
    assert broker.cache == {PRIMARY[0]}
    assert broker.rules[PRIMARY[0]].objects == {PRIMARY[1]: fake.proxies[0]}
    assert records() == [] and fake.member_calls() == []


def test_direct_probe_alternative_present(fake, broker, records, select):
    fake.fail_get_object(*PRIMARY[:2], DBusException("org.freedesktop.DBus.Error.ServiceUnknown: no"))

    assert_result(select(False), select.alternative())

    assert records() == [MISSING_DEBUG]
    assert fake.get_object_calls() == [PRIMARY[:2], ALTERNATIVE[:2]]
    assert broker.cache == {ALTERNATIVE[0]}


def test_direct_probe_both_missing(fake, broker, records, select):
    fake.fail_get_object(*PRIMARY[:2], DBusException("no"))
    fake.fail_get_object(*ALTERNATIVE[:2], DBusException("no either"))

    assert select() == select.none

    assert records() == [MISSING_DEBUG, MISSING_ERROR]
    assert broker.cache == set()


def test_direct_probe_writes_none_names_as_none(fake, broker, records, select):
    primary, alternative = (None, None, "m", "i"), (None, "/alt", None, None)
    fake.fail_get_object(None, None, DBusException("no"))
    fake.fail_get_object(None, "/alt", DBusException("no"))

    assert select(primary=primary, alternative=alternative) == select.none
    assert records() == [(logging.DEBUG, "None, None does not exist. Trying None, /alt"),
                         (logging.ERROR, "None, /alt does not exist as well. Ignore.")]


def test_direct_probe_asks_self_get_object_by_position(fake, broker, select):
    seen = []

    def get_object(*args, **kwargs):
        seen.append((args, kwargs))
        if args[0] == PRIMARY[0]:
            raise DBusException("no")

    broker.get_object = get_object

    assert_result(select(), select.alternative())
    assert seen == [(PRIMARY[:2], {}), (ALTERNATIVE[:2], {})]


def test_other_primary_failure_is_logged_with_traceback_and_ends_the_selection(fake, broker, caplog, select):
    caplog.set_level(logging.DEBUG)
    failure = ValueError("broken proxy")
    fake.fail_get_object(*PRIMARY[:2], failure)

    assert select() == select.none

    (record,) = caplog.records
    assert (record.levelno, record.msg, record.getMessage()) == (logging.ERROR, failure, "broken proxy")
    assert record.exc_info[1] is failure and record.exc_info[2] is not None
    assert fake.get_object_calls() == [PRIMARY[:2]]
    assert broker.cache == set()


@pytest.mark.parametrize("failure", [ValueError("broken"), KeyboardInterrupt()], ids=["other", "interrupt"])
def test_other_alternative_failure_reaches_the_caller_after_the_debug_record(fake, broker, records, select, failure):
    fake.fail_get_object(*PRIMARY[:2], DBusException("no"))
    fake.fail_get_object(*ALTERNATIVE[:2], failure)

    with pytest.raises(type(failure)) as raised:
        select()

    assert raised.value is failure
    assert records() == [MISSING_DEBUG]
    assert broker.cache == set()


def test_primary_failure_outside_exception_reaches_the_caller(fake, broker, records, select):
    failure = KeyboardInterrupt()
    fake.fail_get_object(*PRIMARY[:2], failure)

    with pytest.raises(KeyboardInterrupt) as raised:
        select()

    assert raised.value is failure
    assert records() == []
    assert fake.get_object_calls() == [PRIMARY[:2]]


class OtherDBusException(Exception):
    pass


@pytest.mark.parametrize("raised_class, missing", [
    (OtherDBusException, True),
    (DBusException, False),
], ids=["swapped-class-honoured", "old-class-ignored"])
def test_dbus_exception_class_is_looked_up_through_the_module_dbus(
        fake, rulebroker, broker, caplog, monkeypatch, select, raised_class, missing):
    caplog.set_level(logging.DEBUG)
    other = types.SimpleNamespace(exceptions=types.SimpleNamespace(DBusException=OtherDBusException))
    monkeypatch.setattr(rulebroker, "dbus", other)
    fake.fail_get_object(*PRIMARY[:2], raised_class("no"))

    result = select()

    levels = [r.levelno for r in caplog.records]
    if missing:
        assert_result(result, select.alternative())
        assert levels == [logging.DEBUG]
        assert fake.get_object_calls() == [PRIMARY[:2], ALTERNATIVE[:2]]
    else:
        assert result == select.none
        assert levels == [logging.ERROR] and caplog.records[0].exc_info[0] is DBusException
        assert fake.get_object_calls() == [PRIMARY[:2]]


# ---- relayed check


@pytest.mark.parametrize("replies, chosen", [
    ((True,), "primary"),
    (("yes",), "primary"),
    ((False, True), "alternative"),
    ((0, [1]), "alternative"),
    ((False, False), None),
    (([], None), None),
], ids=["true", "truthy", "false-true", "falsy-truthy", "false-false", "falsy-falsy"])
def test_relayed_check(fake, broker, records, select, replies, chosen):
    fake.reply(*RESPONDER, EXISTS, *replies)

    result = select(True)

    expected = {"primary": select.primary(), "alternative": select.alternative(), None: select.none}[chosen]
    assert_result(result, expected)
    requests = [exists_request(*PRIMARY[:2]), exists_request(*ALTERNATIVE[:2])][:len(replies)]
    calls = check_calls(fake)
    assert [c[:4] for c in calls] == [(*RESPONDER, EXISTS, (text,)) for text in requests]
    for call in calls:
        assert list(call[4].items()) == [("dbus_interface", RESPONDER_NAME), ("timeout", 2)]
        assert type(call[4]["timeout"]) is int
    # One responder proxy, asked for once, serves both checks.
    assert fake.get_object_calls() == [RESPONDER] and len(fake.proxies) == 1
    assert broker.cache == ({PRIMARY[0] if chosen == "primary" else ALTERNATIVE[0]} if chosen else set())
    assert broker.rules == {} and records() == []


def test_relayed_check_request_text_of_none_and_non_ascii(fake, broker, select):
    fake.reply(*RESPONDER, EXISTS, False)

    select(True, primary=(None, "/caf\u00e9", "m", "i"), alternative=("org.\u00e9t\u00e9", None, "m", "i"))

    assert [c[3] for c in check_calls(fake)] == [('{"bus_name": null, "object_path": "/caf\\u00e9"}',),
                                                ('{"bus_name": "org.\\u00e9t\\u00e9", "object_path": null}',)]


def fail_responder_proxy(fake, failure):
    fake.fail_get_object(*RESPONDER, failure)


def fail_first_check(fake, failure):
    fake.reply(*RESPONDER, EXISTS, failure)


def fail_second_check(fake, failure):
    fake.reply(*RESPONDER, EXISTS, False, failure)


@pytest.mark.parametrize("where", [fail_responder_proxy, fail_first_check, fail_second_check],
                         ids=["responder-missing", "first-check", "second-check"])
def test_failing_responder_reaches_the_caller_and_caches_nothing(fake, broker, records, select, where):
    failure = DBusException("org.freedesktop.DBus.Error.NoReply: late")
    where(fake, failure)

    with pytest.raises(DBusException) as raised:
        select(True)

    assert raised.value is failure
    assert broker.cache == set() and records() == []


# ---- argument types

# The parameters whose types each selection method checks: those the
# specified surface annotates.
NAMES = {row[1]: [p.name for p in parameters_after_self(*row) if p.annotation is not p.empty]
         for row in RULEBROKER_METHODS if row[1].startswith("select_")}


class Text(str):
    pass


class Items(list):
    pass


BAD_TYPES = [
    pytest.param("select_object", {"bus_name": b"org.x"}, "bus_name", "str", "bytes", id="bytes-name"),
    pytest.param("select_object", {"method": 1}, "method", "str", "int", id="int-member"),
    pytest.param("select_object", {"alternative_method": Text("m")}, "alternative_method", "str", "Text",
                 id="str-subclass"),
    pytest.param("select_object", {"object_path": b"/p", "alternative_bus_name": 1}, "object_path", "str",
                 "bytes", id="first-bad-wins"),
    pytest.param("select_object", {"alternative_interface": b"i"}, "alternative_interface", "str", "bytes",
                 id="last-name"),
    pytest.param("select_object_and_parameters", {"parameters": ("p",)}, "parameters", "list", "tuple",
                 id="tuple-parameters"),
    pytest.param("select_object_and_parameters", {"parameters": Items()}, "parameters", "list", "Items",
                 id="list-subclass"),
    pytest.param("select_object_and_parameters", {"alternative_parameters": (), "interface": b"i"}, "interface",
                 "str", "bytes", id="first-bad-wins-with-lists"),
    pytest.param("select_object_and_parameters", {"parameters": "abc"}, "parameters", "list", "str",
                 id="text-parameters"),
    pytest.param("select_object_and_parameters", {"alternative_interface": None, "alternative_parameters": ("a",)},
                 "alternative_parameters", "list", "tuple", id="last-parameters"),
]


@pytest.mark.parametrize("flag", [False, True], ids=["direct", "relayed"])
@pytest.mark.parametrize("method, bad, name, expected, got", BAD_TYPES)
def test_wrong_argument_type_is_refused_before_anything_else(
        fake, broker, records, flag, method, bad, name, expected, got):
    # Even a cached bus name does not get past the type test.
    broker.cache.add("org.orlith.Cached")
    arguments = {n: ([] if n.endswith("parameters") else "org.orlith.Cached") for n in NAMES[method]}
    arguments.update(bad, is_session_bus=flag)

    with pytest.raises(TypeError) as raised:
        getattr(broker, method)(**arguments)

    assert str(raised.value) == "Argument '%s' has incorrect type (expected %s, got %s)" % (name, expected, got)
    assert broker.cache == {"org.orlith.Cached"}
    assert fake.calls == [] and records() == []


@pytest.mark.parametrize("method, name, value", [
    ("select_object", "alternative_method", Text("m")),
    ("select_object_and_parameters", "bus_name", Text("org.x")),
    ("select_object_and_parameters", "parameters", Items()),
    ("select_object", "alternative_interface", Text("i")),
    ("select_object_and_parameters", "alternative_parameters", Items()),
], ids=["str-subclass", "str-subclass-name", "list-subclass", "last-name", "last-parameters"])
def test_subclass_instances_are_refused(fake, broker, method, name, value):
    broker.cache.add("org.orlith.Cached")
    arguments = {n: ([] if n.endswith("parameters") else "org.orlith.Cached") for n in NAMES[method]}
    arguments[name] = value

    with pytest.raises(TypeError, match=r"^Argument '%s' has incorrect type \(expected %s, got "
                                        % (name, "list" if name.endswith("parameters") else "str")):
        getattr(broker, method)(**arguments)
    assert broker.cache == {"org.orlith.Cached"} and fake.calls == []


def test_none_passes_the_type_test(fake, broker, select):
    broker.cache.add(None)

    assert select(primary=(None,) * 4, alternative=(None,) * 4) == select.primary((None,) * 4)
    assert fake.calls == []


def test_keyword_call_hands_back_the_callers_objects(broker):
    broker.cache.add(ALTERNATIVE[0])
    parameters, alternative_parameters = [], []
    names = dict(zip(NAMES["select_object_and_parameters"],
                     (*PRIMARY, parameters, *ALTERNATIVE, alternative_parameters)))

    result = broker.select_object_and_parameters(**names)

    assert_result(result, (*ALTERNATIVE, alternative_parameters))
    assert result[4] is alternative_parameters and result[4] is not parameters


# ---- how the TypeError names a refused argument's class: as the
# interpreter prints a type in its own messages, for static types, extension
# heap types and classes of class statements alike, and the class's real
# name whatever its metaclass claims

SELECT_OBJECT = NAMES["select_object"]
CACHED = "org.orlith.Cached"


def refused_as(broker, value, position=0):
    """The type name in the selection TypeError for `value`."""
    arguments = [CACHED] * 8
    arguments[position] = value
    broker.cache.add(CACHED)
    with pytest.raises(TypeError) as raised:
        broker.select_object(*arguments)
    prefix = "Argument '%s' has incorrect type (expected str, got " % SELECT_OBJECT[position]
    message = str(raised.value)
    assert message.startswith(prefix) and message.endswith(")")
    return message[len(prefix):-1]


def interpreter_name(value):
    """The type's name as the interpreter's own messages print it."""
    with pytest.raises(AttributeError) as raised:
        object.__getattribute__(value, "no_such_attribute_here")
    return str(raised.value).split("'")[1]


class Plain:
    pass


class Outer:
    class Inner:
        pass


Made = type("Made", (), {"__module__": "some.where"})

# Static types in every version, heap types in some (re.Pattern,
# functools.partial, array.array from 3.11; _io, deque, count from 3.12;
# decimal from 3.13), builtins, and classes from class statements.
VALUES = [
    ("int", 5), ("bytes", b"x"), ("function", lambda: 0), ("builtin", print),
    ("date", datetime.date(2024, 1, 1)), ("Pattern", re.compile("x")),
    ("partial", functools.partial(print)), ("array", array.array("b")),
    ("StringIO", io.StringIO()), ("OrderedDict", collections.OrderedDict()),
    ("SimpleNamespace", types.SimpleNamespace()), ("Decimal", decimal.Decimal(1)),
    ("count", itertools.count()), ("deque", collections.deque()),
    ("class-statement", Plain()), ("nested-class", Outer.Inner()),
    ("str-subclass", Text("x")), ("type()-made", Made()),
]


@pytest.mark.parametrize("value", [v for _, v in VALUES], ids=[i for i, _ in VALUES])
def test_type_is_named_as_the_interpreter_names_it(fake, broker, value):
    assert refused_as(broker, value) == interpreter_name(value)
    assert fake.calls == []


def lying(**attributes):
    """A class whose metaclass answers for the class's names itself."""
    meta = type("LyingMeta", (type,), attributes)
    return meta("Liar", (), {"__module__": "orlith.tests"})


def lies_through_getattribute(**lies):
    def __getattribute__(cls, name):
        if name in lies:
            return lies[name]
        return type.__getattribute__(cls, name)
    return lying(__getattribute__=__getattribute__)


def raises(cls):
    raise RuntimeError("the metaclass refuses")


HOSTILE = [
    ("property-int-name", lambda: lying(__name__=property(lambda cls: 42))),
    ("property-list-name", lambda: lying(__name__=property(lambda cls: [1, 2, 3]))),
    ("property-raising-name", lambda: lying(__name__=property(raises))),
    ("property-module", lambda: lying(__module__=property(lambda cls: 7))),
    ("getattribute-int-qualname", lambda: lies_through_getattribute(__qualname__=42)),
    ("getattribute-bytes-qualname", lambda: lies_through_getattribute(__qualname__=b"Liar")),
    ("getattribute-builtins", lambda: lies_through_getattribute(__qualname__=None, __module__="builtins")),
    ("getattribute-int-module", lambda: lies_through_getattribute(__module__=7)),
    ("getattribute-int-name", lambda: lies_through_getattribute(__name__=42)),
]


@pytest.mark.parametrize("make", [m for _, m in HOSTILE], ids=[i for i, _ in HOSTILE])
@pytest.mark.parametrize("position", [0, 7], ids=["first", "last"])
def test_a_lying_metaclass_cannot_change_the_name(fake, broker, make, position):
    assert refused_as(broker, make()(), position) == "Liar"
    assert fake.calls == []


def test_a_class_renamed_after_it_was_made_shows_its_new_name(broker):
    renamed = type("Old", (), {})
    renamed.__name__ = "New"
    assert refused_as(broker, renamed()) == interpreter_name(renamed()) == "New"
