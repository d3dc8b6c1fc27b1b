"""The rulebroker module called by legal but hostile Python code: names that
unbind themselves while they run, keyword dicts emptied by their own
values, code run from inside an attribute lookup. Nothing may crash, and
each call must behave as the equivalent Python code would.

A reference freed too early may pass silently on the release interpreter:
./run check runs this file on the debug interpreter and with
PYTHONMALLOC=debug, and on CPython 3.8, where a **dict reaches the method
uncopied."""

import gc
import json
import logging
import types

import pytest

from support.names import EXISTS, RELAY, B, I, M, P

# An object freed while it runs (a generator, say) may only show as an
# exception "ignored" at its destruction: that fails the test too.
pytestmark = pytest.mark.filterwarnings("error::pytest.PytestUnraisableExceptionWarning")

# ---- names of the module's namespace that unbind themselves mid-call

def unbinding(module, name, **attributes):
    """A stand-in for the module's `name` that deletes it from the module's
    namespace as soon as the module uses it; the namespace holds the only
    reference, so the stand-in dies while it is in use."""
    def make():
        def unbind(result):
            def use(*args, **kwargs):
                vars(module).pop(name, None)
                return result(*args, **kwargs) if callable(result) else result
            return use
        return types.SimpleNamespace(**{key: unbind(value) for key, value in attributes.items()})
    return make


def test_dbus_unbinding_itself_in_the_constructor(rulebroker, fake):
    setattr(rulebroker, "dbus", unbinding(rulebroker, "dbus", SystemBus=fake.bus)())

    broker = rulebroker.Rulebroker()

    assert broker.system_bus is fake.bus and "dbus" not in vars(rulebroker)


def test_json_unbinding_itself_in_a_relay(rulebroker, broker, fake):
    rulebroker.json = unbinding(rulebroker, "json", dumps=json.dumps)()

    broker.invoke(B, P, M, I, "x", True)

    ((_, _, member, args, _),) = fake.member_calls()
    assert member == RELAY and json.loads(args[0])["parameters"] == ["x"]
    assert "json" not in vars(rulebroker)


def test_logging_unbinding_itself_while_it_logs(rulebroker, broker, fake, records):
    rulebroker.logging = unbinding(rulebroker, "logging", debug=logging.debug)()

    assert broker.invoke(B, P, M, I, "x") == ("reply", M, ("x",))
    assert records() == [(logging.DEBUG, "INVOKE POLICY SYSTEM BUS b:%s, p:%s, m:%s, i:%s" % (B, P, M, I))]
    assert "logging" not in vars(rulebroker)


def test_policy_bus_class_unbinding_itself_while_it_is_made(rulebroker, broker, fake):
    real = rulebroker.PolicyBus

    class Unbinding(real):
        def __init__(self, bus, bus_name):
            vars(rulebroker).pop("PolicyBus", None)
            super().__init__(bus, bus_name)

    rulebroker.PolicyBus = Unbinding
    del Unbinding

    proxy = broker.get_object(B, P)

    assert type(broker.rules[B]).__name__ == "Unbinding" and proxy is broker.rules[B].objects[P]
    assert "PolicyBus" not in vars(rulebroker)


def test_dbus_exception_class_unbinding_itself_in_a_probe(rulebroker, broker, fake, records):
    exceptions = fake.exceptions

    class Binding(types.ModuleType):
        @property
        def exceptions(self):
            vars(rulebroker).pop("dbus", None)
            return exceptions

    rulebroker.dbus = Binding("dbus")
    fake.fail_get_object(B, P, exceptions.DBusException("gone"))

    assert broker.select_object(B, P, M, I, "org.orlith.Alt", P, M, I) == ("org.orlith.Alt", P, M, I)
    assert "dbus" not in vars(rulebroker)


# ---- keyword dicts emptied by their own values (3.8 hands **d over uncopied)

class Emptying:
    """An argument that empties the caller's keyword dict the first time the
    body hashes it, tests its truth or formats it; only that dict holds it."""

    def __init__(self, kwargs, text, truth=False):
        self.kwargs, self.text, self.truth = kwargs, text, truth

    def _empty(self):
        kwargs, self.kwargs = self.kwargs, {}
        kwargs.clear()

    def __hash__(self):
        self._empty()
        return hash(self.text)

    def __eq__(self, other):
        return other is self or other == self.text

    def __bool__(self):
        self._empty()
        return self.truth

    def __format__(self, spec):
        self._empty()
        return self.text

    def __str__(self):
        return self.text


def emptying_call(broker, method, positional, keyword, hostile, **options):
    """type(broker).<method>(broker, *positional, **d), with d[hostile] an
    Emptying argument that d alone holds."""
    d = dict(keyword)
    d[hostile] = Emptying(d, keyword.get(hostile, hostile), **options)
    return getattr(type(broker), method)(broker, *positional, **d)


def test_bus_name_hashed_after_the_dict_is_gone_stays_the_rules_key(fake, broker):
    proxy = emptying_call(broker, "get_object", (), {"bus_name": B, "object_path": P}, "bus_name")
    gc.collect()

    ((key, wrapper),) = broker.rules.items()
    assert type(key) is Emptying and key.text == B and wrapper.bus_name is key
    assert proxy is wrapper.objects[P]


@pytest.mark.parametrize("method, positional, keyword, hostile, options, check", [
    ("invoke", (B, P, M, I, "x"), {"is_session_bus": None}, "is_session_bus", {"truth": True},
     lambda fake: fake.member_calls()[0][2] == RELAY),
    ("invoke", (B, P, M, I), {"parameter": "x", "is_session_bus": None}, "is_session_bus", {},
     lambda fake: fake.member_calls()[0][2:4] == (M, ("x",))),
    ("invoke_multi_parameters", (B, P, M, I, ["x"]), {"echo": None}, "echo", {"truth": True},
     lambda fake: fake.member_calls()[0][2:4] == (M, ("x",))),
    ("invoke_multi_parameters", (B, P, M, I, ["x"]), {"is_retry": None}, "is_retry", {},
     lambda fake: fake.member_calls()[0][2:4] == (M, ("x",))),
    ("select_object", (None,) * 7, {"alternative_interface": None, "is_session_bus": None},
     "is_session_bus", {"truth": True},
     lambda fake: fake.member_calls()[0][2] == EXISTS),
], ids=["invoke-relay-flag", "invoke-direct-flag", "multi-echo", "multi-is_retry", "select-session"])
def test_flags_tested_after_the_dict_is_gone(fake, broker, records, method, positional, keyword, hostile,
                                             options, check):
    emptying_call(broker, method, positional, keyword, hostile, **options)
    gc.collect()

    assert check(fake)


@pytest.mark.parametrize("hostile", ["bus_name", "object_path", "method_name", "interface"])
def test_names_formatted_after_the_dict_is_gone(fake, broker, records, hostile):
    keyword = {"bus_name": B, "object_path": P, "method_name": M, "interface": I, "parameter": "x"}

    emptying_call(broker, "try_invoke", (), keyword, hostile)
    gc.collect()

    assert records()[0] == (logging.DEBUG, "INVOKE POLICY SYSTEM BUS b:%s, p:%s, m:%s, i:%s" % (B, P, M, I))


def test_path_hashed_after_the_dict_is_gone_stays_the_objects_key(fake, rulebroker):
    wrapper = rulebroker.PolicyBus(fake.bus, B)
    d = {}
    d["path"] = Emptying(d, P)

    proxy = type(wrapper).get_object(wrapper, **d)
    del d
    gc.collect()

    ((key, stored),) = wrapper.objects.items()
    assert type(key) is Emptying and stored is proxy
    assert fake.get_object_calls() == [(B, P)]


class Text(str):
    """A keyword name that is a str subclass: its dict's items are taken
    before any name is compared."""

    __hash__ = str.__hash__


class Parameter:
    """A value that writes down when it dies, into the log it writes the
    member's call to as well."""

    def __init__(self, log):
        self.log = log

    def __del__(self):
        self.log.append("parameter freed")


@pytest.mark.parametrize("first_key", [str, Text], ids=["exact-keys", "a-str-subclass-key"])
def test_values_of_a_keyword_dict_live_through_the_call(fake, broker, first_key):
    # The heading's format() of bus_name empties the dict, which alone holds
    # the parameter: before 3.12 the dict reaches the method as it is.
    log = []
    fake.reply(B, P, M, lambda *args, **kwargs: log.append("member called"))
    d = {first_key("object_path"): P, "method_name": M, "interface": I}
    d["bus_name"] = Emptying(d, B)
    d["parameter"] = Parameter(log)

    type(broker).invoke(broker, **d)
    del d
    fake.calls.clear()
    gc.collect()

    assert log == ["member called", "parameter freed"]


# ---- the calls on self look their method up as Python does, invisibly

class CollidingKey:
    """An instance-dict key whose hash equals that of a method name, so the
    lookup of that name compares with it and runs __eq__."""

    def __init__(self, name, during):
        self.name, self.during, self.busy = name, during, False

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        if not self.busy:  # the nested lookup compares again
            self.busy = True
            try:
                self.during()
            finally:
                self.busy = False
        return False


@pytest.mark.parametrize("name, call", [
    ("get_object", lambda broker: broker.invoke(B, P, M, I, "x")),
    ("invoke", lambda broker: broker.get_status(B, P, I)),
    ("invoke_multi_parameters", lambda broker: broker.try_invoke_multi_parameters(B, P, M, I, ["x"])),
])
def test_code_run_by_the_lookup_sees_a_bound_method(fake, broker, name, call):
    seen = []
    vars(broker)[CollidingKey(name, lambda: seen.append(getattr(broker, name)))] = None

    call(broker)

    assert seen and all(type(m) is types.MethodType and m.__self__ is broker for m in seen)
