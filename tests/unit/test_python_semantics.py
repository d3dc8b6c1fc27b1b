"""Where a caller's object runs code inside a call, the modules behave as
the equivalent Python does: keyword names matched by identity, then by ==;
an except clause whose class is no exception class; attributes read again
after code ran; the context chains of errors raised while handling others;
an iterable whose iteration fails with its own TypeError.

Every case runs on the module and on its pure-Python twin, each with a
fake binding of its own, and compares what the two give.
"""

import gc
import sys
import types
import unittest.mock
import weakref

import pytest

from orlith_testkit.unit.fake_dbus import FakeDbus
from support.loading import load_fresh, load_twin
from support.names import B, I, M, P
from support.exceptions import Boom
from support.odd_keywords import EqRaises, Named, generator_failing_with_type_error
from support.texts import masked

ALT = "org.orlith.Alternative"


class Side:
    """One implementation with a fake binding of its own and an invoker."""

    def __init__(self, make, monkeypatch):
        self.fake = FakeDbus().install(monkeypatch)
        self.module = make()
        self.broker = self.module.Rulebroker()
        self.fake.calls.clear()


@pytest.fixture
def sides(monkeypatch):
    return [Side(lambda: load_twin("rulebroker"), monkeypatch),
            Side(lambda: load_fresh("orlith.module.rulebroker.rulebroker"), monkeypatch)]


def chain(e):
    """An error and its contexts, as (class, text) pairs."""
    found = []
    while e is not None and len(found) < 5:
        found.append((type(e).__name__, masked(str(e), "")))
        e = e.__context__
    return found


def run(side, scenario):
    """What the scenario gave or raised (with its context chain), and the
    binding calls it made."""
    try:
        result = ("gave", scenario(side))
    except Exception as e:
        result = ("raised", chain(e))
    return result, side.fake.calls


def same_on_both(sides, scenario):
    twin, ours = (run(side, scenario) for side in sides)
    assert ours == twin
    return ours[0]


# ---- keyword names: identity first, then ==

class Emptying(str):
    """Empties the dict the call was given when it is compared."""

    def __eq__(self, other):
        self.kwargs.clear()
        return str.__eq__(self, other)

    __hash__ = str.__hash__


def emptying_call(side):
    key = Emptying("object_path")
    key.kwargs = kwargs = {"bus_name": B, key: P}
    return type(side.broker).get_object(side.broker, **kwargs).path


KEYWORDS = [
    ("equal-by-its-own-eq", lambda side: side.broker.get_object(B, **{Named("where", "object_path"): P}).path),
    ("eq-raises", lambda side: side.broker.get_object(B, **{EqRaises("object_path"): P})),
    ("eq-empties-the-callers-dict", emptying_call),
    ("equal-str-not-interned", lambda side: side.broker.get_object(B, **{"".join(["object", "_path"]): P}).path),
    ("eq-says-no", lambda side: side.broker.get_object(B, **{Named("object_path", "nothing"): P})),
]


@pytest.mark.parametrize("scenario", [s for _, s in KEYWORDS], ids=[name for name, _ in KEYWORDS])
def test_keyword_names_match_as_the_interpreter_matches_them(sides, scenario):
    same_on_both(sides, scenario)


class Compared(str):
    """A keyword name that writes down each comparison made with it."""

    log = []

    def __eq__(self, other):
        Compared.log.append((str(self), other))
        return str.__eq__(self, other)

    __hash__ = str.__hash__


def with_comparisons(call):
    def scenario(side):
        Compared.log = []
        try:
            return call(side), Compared.log
        except TypeError as e:
            return str(e), Compared.log
    return scenario


def get_object(side, args, kwargs):
    """The function itself, called with the **dict `kwargs`: a bound
    method's call would check the dict's keys before the function gets it
    (from 3.9)."""
    return type(side.broker).get_object(side.broker, *args, **kwargs)


# From 3.9 a dict with a key that is no str is refused before anything else
# (no key compared); 3.8 meets the keys in their order.
KEYWORD_DICTS = [
    ("unexpected-then-no-str", lambda side: get_object(side, (B,), {"wrong": P, 2: 3})),
    ("no-str-then-unexpected", lambda side: get_object(side, (B,), {2: 3, "wrong": P})),
    ("str-subclass-then-no-str", lambda side: get_object(side, (B,), {Compared("object_path"): P, 2: 3})),
    ("repeated-then-no-str", lambda side: get_object(side, (B, P), {"object_path": P, b"x": 3})),
    ("str-subclass-binds", lambda side: get_object(side, (B,), {Compared("object_path"): P}).path),
    ("str-subclass-unexpected", lambda side: get_object(side, (B, P), {Compared("path"): P})),
    ("str-subclass-repeated", lambda side: get_object(side, (B, P), {Compared("object_path"): P})),
    ("exact-then-str-subclass", lambda side: get_object(side, (), {"bus_name": B, Compared("object_path"): P}).path),
    ("bound-method-no-str", lambda side: side.broker.get_object(B, **{"wrong": P, 2: 3})),
]


@pytest.mark.parametrize("call", [c for _, c in KEYWORD_DICTS], ids=[name for name, _ in KEYWORD_DICTS])
def test_keyword_dicts_are_checked_in_the_interpreters_order(sides, call):
    same_on_both(sides, with_comparisons(call))


# ---- except clauses with what a test may put in place of the binding's class

def exceptions_replaced(exceptions):
    def scenario(side):
        side.fake.fail_get_object(B, P, side.fake.exceptions.DBusException("no primary"))
        side.fake.fail_get_object(ALT, P, side.fake.exceptions.DBusException("no alternative"))
        side.module.dbus.exceptions = exceptions(side.fake.exceptions.DBusException)
        return side.broker.select_object(B, P, M, I, ALT, P, M, I)
    return scenario


class Second(Exception):
    pass


def clause_failing_the_second_time(real):
    """dbus.exceptions whose DBusException can be read once."""
    reads = []

    class Exceptions(types.ModuleType):
        @property
        def DBusException(self):
            reads.append(1)
            if len(reads) > 1:
                raise Second("second read")
            return real

    return Exceptions("dbus.exceptions")


EXCEPT_CLAUSES = [
    ("a-mock", lambda real: unittest.mock.MagicMock()),
    ("a-class-outside-BaseException", lambda real: types.SimpleNamespace(DBusException=int)),
    ("a-tuple-of-classes", lambda real: types.SimpleNamespace(DBusException=(KeyError, real))),
    ("a-tuple-with-a-str", lambda real: types.SimpleNamespace(DBusException=(real, "DBusException"))),
    ("the-alternatives-clause-fails", clause_failing_the_second_time),
]


@pytest.mark.parametrize("exceptions", [e for _, e in EXCEPT_CLAUSES], ids=[name for name, _ in EXCEPT_CLAUSES])
def test_except_clauses_test_their_class_as_the_interpreter_does(sides, exceptions):
    same_on_both(sides, exceptions_replaced(exceptions))


# ---- attributes read again after code ran

def policy_bus_replacing_rules(delete):
    def scenario(side):
        real = side.module.PolicyBus
        broker = side.broker

        def made(bus, bus_name):
            if delete:
                del broker.rules
            else:
                broker.rules = {"org.orlith.Other": None}
            return real(bus, bus_name)

        side.module.PolicyBus = made
        proxy = broker.get_object(B, P)
        return proxy.path, sorted(broker.rules)
    return scenario


def binding_replacing_objects(delete):
    def scenario(side):
        wrapper = side.module.PolicyBus(side.fake.bus, B)

        def replace(*args):
            if delete:
                del wrapper.objects
            else:
                wrapper.objects = {}

        side.fake.fail_get_object(B, P, replace)
        proxy = wrapper.get_object(P)
        return proxy.path, list(wrapper.objects)
    return scenario


REREADS = [
    ("rules-replaced-by-PolicyBus", policy_bus_replacing_rules(delete=False)),
    ("rules-deleted-by-PolicyBus", policy_bus_replacing_rules(delete=True)),
    ("objects-replaced-by-the-binding", binding_replacing_objects(delete=False)),
    ("objects-deleted-by-the-binding", binding_replacing_objects(delete=True)),
]


@pytest.mark.parametrize("scenario", [s for _, s in REREADS], ids=[name for name, _ in REREADS])
def test_attributes_are_read_again_after_code_ran(sides, scenario):
    same_on_both(sides, scenario)


# ---- attributes read where Python reads them, as often

class Counting:
    """A property that writes down each read and each write of its attribute."""

    def __init__(self, log, name):
        self.log, self.name = log, name

    def __get__(self, obj, cls=None):
        if obj is None:
            return self
        self.log.append("read " + self.name)
        return obj.__dict__["_" + self.name]

    def __set__(self, obj, value):
        self.log.append("write " + self.name)
        obj.__dict__["_" + self.name] = value


def counted(attribute, action):
    """action(side, instance, log) on an instance of a subclass whose
    `attribute` is a Counting property (of PolicyBus for "objects", else of
    the invoker's class); gives what it gave and the log."""
    def scenario(side):
        log = []
        base = side.module.PolicyBus if attribute == "objects" else type(side.broker)
        cls = type("Counted", (base,), {attribute: Counting(log, attribute)})
        instance = cls(side.fake.bus, B) if attribute == "objects" else cls()
        log.append("made")
        return action(side, instance, log), log
    return scenario


def twice(log, call):
    first = call()
    log.append("again")
    return first, call()


def selections(cached, is_session_bus=False):
    def action(side, broker, log):
        broker.cache.update(cached)
        log.append("selecting")
        return broker.select_object(B, P, M, I, ALT, P, M, I, is_session_bus)
    return action


def property_mock_cache(side):
    cls = type("Mocked", (type(side.broker),), {})
    broker = cls.__new__(cls)
    cls.cache = mock = unittest.mock.PropertyMock(return_value={ALT})
    broker.system_bus, broker.rules = side.fake.bus, {}
    return broker.select_object(B, P, M, I, ALT, P, M, I), mock.mock_calls


COUNTED_READS = [
    ("rules-new-then-cached", counted("rules", lambda side, b, log: twice(log, lambda: b.get_object(B, P).path))),
    ("objects-new-then-cached", counted("objects", lambda side, w, log: twice(log, lambda: w.get_object(P).path))),
    ("cache-primary-cached", counted("cache", selections({B, ALT}))),
    ("cache-alternative-cached", counted("cache", selections({ALT}))),
    ("cache-probed", counted("cache", selections(()))),
    ("cache-relayed", counted("cache", selections((), is_session_bus=True))),
    ("cache-a-property-mock", property_mock_cache),
]


@pytest.mark.parametrize("scenario", [s for _, s in COUNTED_READS], ids=[name for name, _ in COUNTED_READS])
def test_attributes_are_read_at_each_use(sides, scenario):
    same_on_both(sides, scenario)


class OtherWrapper(dict):
    """A mapping of bus names that hands out the wrapper of another name."""

    def __getitem__(self, key):
        return self.made(self.bus, "org.orlith.Other")


class StoresOther(dict):
    """A mapping of bus names that stores the wrapper of another name."""

    def __setitem__(self, key, value):
        dict.__setitem__(self, key, self.made(self.bus, "org.orlith.Other"))


class ClaimsAll(dict):
    def __contains__(self, key):
        return True


def rules_as(cls):
    def scenario(side):
        rules = side.broker.rules = cls()
        rules.made, rules.bus = side.module.PolicyBus, side.fake.bus
        proxy = side.broker.get_object(B, P)
        return proxy.bus_name, proxy.path, sorted(rules)
    return scenario


class Substitutes(dict):
    """A mapping of paths that reads back something else than it stores."""

    def __getitem__(self, key):
        return "substitute for " + key


class PathsRenamed(dict):
    def __getitem__(self, key):
        return dict.__getitem__(self, key + "/renamed")

    def __setitem__(self, key, value):
        dict.__setitem__(self, key + "/renamed", value)


def objects_as(cls, *paths):
    def scenario(side):
        wrapper = side.module.PolicyBus(side.fake.bus, B)
        wrapper.objects = cls()
        found = [wrapper.get_object(path) for path in paths]
        return [getattr(each, "path", each) for each in found], sorted(wrapper.objects)
    return scenario


MAPPINGS = [
    ("rules-getitem-differs", rules_as(OtherWrapper)),
    ("rules-setitem-differs", rules_as(StoresOther)),
    ("rules-contains-everything", rules_as(ClaimsAll)),
    ("objects-keys-renamed", objects_as(PathsRenamed, P, P)),
    ("objects-getitem-differs", objects_as(Substitutes, P)),
    ("objects-contains-everything", objects_as(ClaimsAll, P)),
]


@pytest.mark.parametrize("scenario", [s for _, s in MAPPINGS], ids=[name for name, _ in MAPPINGS])
def test_caches_that_are_mappings_of_their_own_are_used_through_their_methods(sides, scenario):
    same_on_both(sides, scenario)


# ---- names of the binding's own str types (dbus.String, dbus.ObjectPath) as cache keys

class String(str):
    pass


class ObjectPath(str):
    pass


def typed_names(side):
    first = side.broker.get_object(String(B), ObjectPath(P))
    again = side.broker.get_object(String(B), ObjectPath(P))
    plain = side.broker.get_object(B, P)
    side.broker.cache.add(String(ALT))
    chosen = side.broker.select_object(B + ".Missing", P, M, I, ALT, P, M, I)
    return first is again is plain, [type(key).__name__ for key in side.broker.rules], chosen


def test_names_of_str_subclasses_find_the_cached_proxy(sides):
    same_on_both(sides, typed_names)


# ---- an iterable whose iteration raises TypeError keeps its own error

def raising(*args):
    raise TypeError("from the iteration")


ITERABLES = [
    ("generator", generator_failing_with_type_error),
    ("map", lambda: map(raising, [1])),
    ("callable-iterator", lambda: iter(raising, None)),
    ("not-iterable", lambda: 42),
]


@pytest.mark.parametrize("make", [m for _, m in ITERABLES], ids=[name for name, _ in ITERABLES])
@pytest.mark.parametrize("is_retry", [True, False], ids=["single-attempt", "retried"])
def test_iteration_errors_of_the_parameters_stay_their_own(sides, make, is_retry):
    same_on_both(sides, lambda side: side.broker.invoke_multi_parameters(B, P, M, I, make(), is_retry=is_retry))


# ---- `*parameters` made into arguments as the interpreter makes them

class OwnIteration(tuple):
    """A tuple whose iteration gives other elements."""

    def __iter__(self):
        return iter(("from", "__iter__"))


class OnlyGetitem:
    """Iterable through the old sequence protocol alone."""

    def __getitem__(self, index):
        if index < 2:
            return "item%d" % index
        raise IndexError(index)


class Counted(list):
    """A list whose length is asked, as the tuple is made, and written down."""

    asked = []

    def __len__(self):
        self.asked.append("__len__")
        return list.__len__(self)


class Plain:
    pass


def star_parameters(make, member=None):
    def scenario(side):
        Counted.asked = []
        if member is not None:
            side.broker.get_object = lambda bus_name, object_path: types.SimpleNamespace(Member=member)
        parameters = make()
        return side.broker.invoke_multi_parameters(B, P, M, I, parameters, is_retry=True), Counted.asked
    return scenario


KEEP = []  # what the weak proxies of the cases point at, kept alive

STAR_PARAMETERS = [
    ("tuple-subclass-with-its-own-iter", star_parameters(lambda: OwnIteration((1, 2)))),
    ("only-getitem", star_parameters(OnlyGetitem)),
    ("proxy-of-a-list", star_parameters(lambda: weakref.proxy(KEEP.append(Counted([1, 2])) or KEEP[-1]))),
    ("proxy-of-no-iterable", star_parameters(lambda: weakref.proxy(KEEP.append(Plain()) or KEEP[-1]))),
    ("not-iterable-for-a-builtin", star_parameters(lambda: 42, member=len)),
    ("not-iterable-for-a-builtin-method", star_parameters(lambda: 42, member=[].append)),
    ("not-iterable-for-a-class", star_parameters(lambda: None, member=Plain)),
]


@pytest.mark.parametrize("scenario", [s for _, s in STAR_PARAMETERS], ids=[name for name, _ in STAR_PARAMETERS])
def test_star_parameters_become_arguments_as_the_interpreter_makes_them(sides, scenario):
    same_on_both(sides, scenario)


# ---- values in log records go through format(), as in an f-string

class Shown:
    """A value whose format() and str() differ. (The selection's names are
    exact str, whose format() is the str itself.)"""

    def __init__(self, text):
        self.text = text

    def __format__(self, spec):
        return "format(%s)" % self.text

    def __str__(self):
        return "str(%s)" % self.text

    def __iter__(self):
        return iter([self.text])

    __hash__ = object.__hash__


class Failure(Exception):
    def __format__(self, spec):
        return "format(failure)"


def failing_member(side, failure=Failure("failed")):
    side.fake.reply(B, P, M, failure)


LOGGED = [
    ("invoke-heading", lambda side: side.broker.invoke(Shown("bus"), P, M, I, 1, True)),
    ("try_invoke-error", lambda side: (failing_member(side), side.broker.try_invoke(B, P, M, Shown("iface"), 1))),
    ("try_get_status-warning", lambda side: (failing_member(side), side.broker.try_get_status(B, P, Shown("iface")))),
    ("multi-parameters-and-reconnect",
     lambda side: (failing_member(side), side.broker.try_invoke_multi_parameters(B, P, M, I, Shown("parameters")))),
]


class Changing(str):
    """A str whose format() differs at each call."""

    def __format__(self, spec):
        self.calls = getattr(self, "calls", 0) + 1
        return "%s#%d" % (self, self.calls)


def headings_of_both_routes(side):
    for is_session_bus in (False, True, False, True):
        side.broker.invoke(B, P, M, I, 1, is_session_bus)
    side.broker.invoke_multi_parameters(B, P, M, I, [1], True)
    side.broker.invoke_multi_parameters(B, P, M, I, [1])


def same_changing_name_twice(side):
    bus_name = Changing(B)
    side.broker.invoke(bus_name, P, M, I, 1)
    side.broker.invoke(bus_name, P, M, I, 1)


LOGGED += [
    ("headings-of-both-routes-alternating", headings_of_both_routes),
    ("a-str-subclass-formatted-at-each-call", same_changing_name_twice),
]


@pytest.mark.parametrize("scenario", [s for _, s in LOGGED], ids=[name for name, _ in LOGGED])
def test_logged_values_are_formatted_as_an_f_string_formats_them(sides, records, scenario):
    logged = []
    for side in sides:
        before = len(records())
        run(side, scenario)
        logged.append(records()[before:])
    assert logged[0] == logged[1] and logged[0]


def test_a_logged_value_is_not_kept_after_the_call(sides):
    kept = []
    for side in sides:
        interface = Shown("iface")
        alive = weakref.ref(interface)
        side.broker.invoke(B, P, M, interface, 1)
        side.fake.calls.clear()
        del interface
        gc.collect()
        kept.append(alive() is not None)
    assert kept == [False, False]


# ---- the with statement of get_hostname, with what a test puts in place of open()

class BoolRaises:
    def __bool__(self):
        raise Boom("__bool__ of the answer")


class Manager:
    """A file stand-in that writes down what its __exit__ gets and what
    sys.exc_info() is meanwhile, then raises or answers as it is told."""

    def __init__(self, log, read_error, exit_error, answer):
        self.log, self.read_error, self.exit_error, self.answer = log, read_error, exit_error, answer

    def __enter__(self):
        self.log.append("enter")
        return self

    def read(self):
        if self.read_error:
            raise self.read_error("from read")
        return " host\n"

    def __exit__(self, kind, value, tb):
        handled = sys.exc_info()[1]
        self.log.append(("exit", kind and kind.__name__, str(value), tb is not None,
                         type(handled).__name__, handled is value))
        if self.exit_error:
            raise self.exit_error("from __exit__")
        return self.answer


WITH_STATEMENTS = [
    ("body-returns-exit-answer-not-tested", None, None, BoolRaises()),
    ("body-raises-exit-answers-none", ValueError, None, None),
    ("body-raises-exit-suppresses", ValueError, None, 1),
    ("body-raises-exit-answer-raises-in-its-truth", ValueError, None, BoolRaises()),
    ("body-raises-exit-raises", ValueError, KeyError, True),
    ("body-returns-exit-raises", None, KeyError, None),
]


@pytest.fixture
def ledgers(fake, framework, files):
    return [load_twin("sysledger"), load_fresh("orlith.module.sysledger")]


@pytest.mark.parametrize("read_error, exit_error, answer", [case[1:] for case in WITH_STATEMENTS],
                         ids=[case[0] for case in WITH_STATEMENTS])
def test_the_with_statement_runs_exit_as_the_interpreter_does(ledgers, read_error, exit_error, answer):
    outcomes = []
    for module in ledgers:
        log = []
        module.open = lambda *args: Manager(log, read_error, exit_error, answer)
        try:
            outcomes.append(("gave", module.Sysledger().get_hostname(), log))
        except Exception as e:
            outcomes.append(("raised", chain(e), log))
    assert outcomes[0] == outcomes[1]
