"""Arbitrary arguments and a binding that fails anywhere: only Python
exceptions come out, never a crash, and the invoker keeps working.

Every method is called with objects drawn by hypothesis (None, numbers,
bytes, str subclasses, huge texts, nested and recursive lists, objects whose
__str__, __format__, __eq__, __hash__, __bool__ or __iter__ fails, iterables
that fail midway, a class whose metaclass lies about its name), by position,
by keyword, with too many or too few arguments, while the binding (chaos_binding.py)
raises, returns junk or mutates the invoker and the module mid-call. After
each call: no exception is left set as being handled, and a good call on the
same invoker gets the right reply with its caches consistent.

ORLITH_HYPOTHESIS_EXAMPLES sets the number of examples per method and per
test (default 100).
"""

import inspect
import json
import sys

import pytest
from hypothesis import given
from hypothesis import strategies as st

from chaos_binding import ChaosDbus, ChaosJson, ChaosLogging
from strategies import CHECK_SETTINGS, PER_METHOD_SETTINGS, SCRIPTS, built_script
from support.drawn_values import BAD, ODD, OBJECTS, SCALARS, values
from support.exceptions import Boom
from support.loading import load_fresh
from support.names import RELAY, SEARCH_RESULTS, B, I, P
from support.odd_objects import MISBEHAVING, PY_CALL, build
from support.surface import RULEBROKER_METHODS, parameters_after_self

# Truth tests of a drawn NotImplemented warn; that is the interpreter's due.
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

ALT = "org.test.Alt"
GOOD_ALT = "org.test.GoodAlt"  # never drawn, so never cached by a drawn call

NAMES = values(st.sampled_from([B, ALT, "org.test.Other", SEARCH_RESULTS, "", None]))
PATHS = values(st.sampled_from([P, "/", "/org/test/Other", None]))
MEMBERS = values(st.sampled_from(["Echo", "GetStatus", "__class__", "", "x" * 300]))
PARAMETER_LISTS = st.lists(values(st.one_of(st.text(max_size=5), st.integers())), max_size=4).map(
    lambda c: ("list", c))


def good(name):
    """Good values for the parameter `name`."""
    if name in ("bus_name", "alternative_bus_name"):
        return NAMES
    if name in ("object_path", "alternative_object_path", "path"):
        return PATHS
    if name in ("method_name", "method", "alternative_method"):
        return MEMBERS
    if name in ("interface", "alternative_interface"):
        return values(st.just(I))
    if name in ("parameters", "alternative_parameters"):
        return PARAMETER_LISTS
    if name in ("is_session_bus", "is_retry", "echo"):
        return values(st.booleans())
    return SCALARS


# ---- the module under test, loaded against the chaos binding

class Harness:
    def __init__(self, monkeypatch):
        self.binding = ChaosDbus().install(monkeypatch)
        self.module = load_fresh("orlith.module.rulebroker.rulebroker")
        self.logging = ChaosLogging(self.binding)
        self.module.logging = self.logging
        self.module.json = ChaosJson(self.binding)
        self.binding.module = self.module
        self.cls = self.module.Rulebroker.__wrapped__
        self.broker = self.module.Rulebroker()
        self.binding.broker = self.broker
        self.globals = dict(self.module.__dict__)
        self.state = dict(self.broker.__dict__)
        self.methods = dict(vars(self.cls))

    def repair(self):
        """Puts back what a mutation replaced or deleted (what the caller
        broke, not what the module did)."""
        binding = self.binding
        binding.script.clear()
        binding.forget_calls()
        for name, value in self.globals.items():
            if self.module.__dict__.get(name, self) is not value:
                setattr(self.module, name, value)
        for name, value in self.state.items():
            if self.broker.__dict__.get(name, self) is not value:
                setattr(self.broker, name, value)
        for name in [k for k in self.broker.__dict__ if type(k) is not str or k not in self.state]:
            del self.broker.__dict__[name]
        for name, value in self.methods.items():
            if vars(self.cls).get(name, self) is not value and name not in ("__dict__", "__weakref__"):
                setattr(self.cls, name, value)
        rules = self.state["rules"]
        if binding.tainted:
            rules.clear()
            binding.tainted = False
        # Entries made for arbitrary names are the module's due, but their
        # keys may not even compare; only plain texts are checked below.
        for name in [k for k in rules if type(k) is not str]:
            del rules[name]

    def check_good_calls(self):
        broker, module = self.broker, self.module
        assert sys.exc_info() == (None, None, None)
        assert broker.invoke(B, P, "Echo", I, "x") == ("reply", "Echo", ("x",))
        assert broker.invoke_multi_parameters(B, P, "Join", I, ["a", 1]) == ("reply", "Join", ("a", 1))
        assert broker.try_invoke_multi_parameters(B, P, "Join", I, ("b",)) == ("reply", "Join", ("b",))
        relayed = broker.invoke(B, P, "Echo", I, "x", True)
        assert relayed[:2] == ("reply", RELAY)
        assert json.loads(relayed[2][0]) == {"bus_name": B, "object_path": P, "method_name": "Echo",
                                             "interface": I, "parameters": ["x"]}
        plist = ["p"]
        assert broker.select_object_and_parameters(B, P, "M", I, plist, GOOD_ALT, P, "AM", I, None)[4] is plist
        assert B in broker.cache
        for name, wrapper in broker.rules.items():
            assert type(wrapper) is module.PolicyBus
            assert wrapper.bus is broker.system_bus is self.binding.bus
            assert wrapper.bus_name == name
            for path, proxy in wrapper.objects.items():
                assert (proxy.bus_name, proxy.path) == (name, path)
        assert sys.exc_info() == (None, None, None)


@pytest.fixture
def harness(monkeypatch):
    return Harness(monkeypatch)


@st.composite
def calls(draw, target):
    """(target, self kind, other self, positional args, keyword args, how to call)."""
    names = target[1]
    # A few bad arguments among good ones, so that a call gets deep enough to
    # meet them (the first bad one usually ends it).
    bad = set()
    if names and draw(st.integers(0, 3)):  # all arguments good a quarter of the time
        bad = draw(st.sets(st.sampled_from(range(len(names))), min_size=1, max_size=2))
    values = [draw(BAD if i in bad else good(name)) for i, name in enumerate(names)]
    shape = draw(st.sampled_from(["positional"] * 4 + ["keywords"] * 2 + ["mixed"] * 2 + [
        "extra", "missing", "unknown keyword", "twice", "non-text keyword"]))
    args, kwargs = list(values), {}
    if shape == "keywords":
        args, kwargs = [], dict(zip(names, values))
    elif shape == "mixed":
        cut = draw(st.integers(0, len(names)))
        args, kwargs = values[:cut], dict(zip(names[cut:], values[cut:]))
    elif shape == "extra":
        args = values + draw(st.lists(OBJECTS, min_size=1, max_size=3))
    elif shape == "missing" and values:
        args = values[:draw(st.integers(0, len(values) - 1))]
    elif shape == "unknown keyword":
        kwargs = {draw(st.sampled_from(["bogus", "self", "parameter", "Parameters"])): draw(OBJECTS)}
    elif shape == "twice" and names:
        kwargs = {draw(st.sampled_from(names)): draw(OBJECTS)}
    elif shape == "non-text keyword":
        kwargs = {draw(st.sampled_from([1, None, (B,)])): ("value", 1)}
    self_kind = draw(st.sampled_from(["instance", "instance", "instance", "other"]))
    return target[0], self_kind, draw(OBJECTS), args, kwargs, shape


# Every method of the specified surface, with its parameters after self.
TARGETS = [("%s.%s" % row[:2], [parameter.name for parameter in parameters_after_self(*row)])
           for row in RULEBROKER_METHODS]


def perform(harness, call):
    target, self_kind, other, args, kwargs, shape = call
    other, args = build(other), [build(arg) for arg in args]
    kwargs = {key: build(value) for key, value in kwargs.items()}
    module = harness.module
    owner, name = target.split(".")
    if owner == "PolicyBus":
        if name == "get_object":
            self_obj = module.PolicyBus(harness.binding.bus, B) if self_kind == "instance" else other
        else:
            self_obj = object.__new__(module.PolicyBus) if self_kind == "instance" else other
        function = getattr(module.PolicyBus, name)
    else:
        self_obj = harness.broker if self_kind == "instance" else other
        function = getattr(harness.cls, name)
    if shape == "non-text keyword":
        return PY_CALL(function, (self_obj, *args), kwargs)
    return function(self_obj, *args, **kwargs)


@pytest.mark.parametrize("target", TARGETS, ids=[target for target, _ in TARGETS])
@PER_METHOD_SETTINGS
@given(data=st.data())
def test_every_method_survives_bad_input_and_a_failing_binding(harness, target, data):
    call = data.draw(calls(target), label="call")
    script = data.draw(st.one_of(st.just([]), SCRIPTS), label="script")
    harness.binding.script[:] = built_script(script)
    try:
        perform(harness, call)
    except BaseException:
        pass
    assert sys.exc_info() == (None, None, None)
    harness.repair()
    harness.check_good_calls()


@CHECK_SETTINGS
@given(script=SCRIPTS, value=OBJECTS)
def test_method_objects_survive_their_surface_being_rewritten(harness, script, value):
    value = build(value)
    function = harness.cls.invoke
    for attribute in ("__doc__", "__module__", "__annotations__"):
        saved = getattr(function, attribute)
        try:
            setattr(function, attribute, value)
            repr(function), getattr(function, attribute)
            inspect.signature(function)
            function.__get__(harness.broker, type(harness.broker))
            function.__get__(None, None)
            function.__get__(value)
        except Exception:
            pass
        finally:
            setattr(function, attribute, saved)
    harness.binding.script[:] = built_script(script)
    try:
        harness.broker.invoke(B, P, "Echo", I, value)
    except BaseException:
        pass
    harness.repair()
    harness.check_good_calls()


IMPORTS = ["orlith.lib.singleton", "dbus", "json", "logging"]


def raise_boom(*args):
    raise Boom("Singleton failing on purpose")


@CHECK_SETTINGS
@given(broken=st.sampled_from(IMPORTS), how=st.sampled_from(["missing", "no Singleton", "Singleton raises",
                                                             "Singleton returns junk"]))
def test_module_load_fails_cleanly_when_an_import_breaks(monkeypatch, broken, how):
    binding = ChaosDbus()
    singleton = sys.modules.get("orlith.lib.singleton") or __import__("orlith.lib.singleton", fromlist=["x"])
    with monkeypatch.context() as patch:
        binding.install(patch)
        if broken != "orlith.lib.singleton" or how == "missing":
            patch.setitem(sys.modules, broken, None)
        elif how == "no Singleton":
            patch.delattr(singleton, "Singleton")
        elif how == "Singleton raises":
            patch.setattr(singleton, "Singleton", raise_boom)
        else:
            patch.setattr(singleton, "Singleton", lambda cls: 42)
        try:
            module = load_fresh("orlith.module.rulebroker.rulebroker")
        except (ImportError, Boom):
            assert how != "Singleton returns junk" or broken != "orlith.lib.singleton"
        else:
            assert broken == "orlith.lib.singleton" and how == "Singleton returns junk", (broken, how)
            assert module.Rulebroker == 42
        assert sys.exc_info() == (None, None, None)
    module = load_fresh("orlith.module.rulebroker.rulebroker")
    assert module.PolicyBus.__name__ == "PolicyBus"


def checked_types(row):
    """{position: the type it must have} of the parameters whose types a
    method checks: those the surface annotates."""
    return {position: {"unicode": str, "list": list}[parameter.annotation]
            for position, parameter in enumerate(parameters_after_self(*row))
            if parameter.annotation is not parameter.empty}


TYPED = {"%s.%s" % row[:2]: checked_types(row) for row in RULEBROKER_METHODS if checked_types(row)}


@CHECK_SETTINGS
@given(target=st.sampled_from(sorted(TYPED)), data=st.data())
def test_selection_refuses_every_wrong_type_by_name(harness, target, data):
    """Misbehaving objects are drawn far more often here than above, at the
    positions whose types the selection methods check."""
    names = dict(TARGETS)[target]
    good = [("value", "org.test.Sel"), ("value", P), ("value", "M"), ("value", I)]
    if target.endswith("parameters"):
        good = good + [("value", None)] + good + [("value", None)]
    else:
        good = good + good
    position = data.draw(st.sampled_from(sorted(TYPED[target])), label="position")
    tree = data.draw(st.one_of(ODD, OBJECTS), label="value")
    trees = list(good)
    trees[position] = tree
    args = [build(t) for t in trees]
    function = getattr(harness.cls, target.split(".")[1])
    wanted = TYPED[target][position]
    value = args[position]
    try:
        result = function(harness.broker, *args)
    except TypeError as error:
        assert not (value is None or type(value) is wanted)
        assert str(error).startswith("Argument '%s' has incorrect type (expected %s, got "
                                     % (names[position], wanted.__name__))
    except Exception:
        # Only a failing name lookup of the type may end it otherwise.
        assert type(type(value)) is not type
    else:
        assert value is None or type(value) is wanted
        assert len(result) == (5 if target.endswith("parameters") else 4)
    assert sys.exc_info() == (None, None, None)
    harness.repair()
    harness.check_good_calls()


PLAIN_BAD = [None, 0, -1, 2.5, b"x", "", True, (), [], {}]
ODD_TREES = [("value", v) for v in PLAIN_BAD] + [("odd", name) for name in sorted(MISBEHAVING)]


def good_value(harness, name, relayed):
    fixed = {"bus_name": B, "object_path": P, "method_name": "Echo", "method": "Echo", "interface": I,
             "parameter": "x", "status": "x", "parameters": ["a"], "alternative_bus_name": ALT,
             "alternative_object_path": P, "alternative_method": "Echo", "alternative_interface": I,
             "alternative_parameters": ["b"], "is_session_bus": relayed, "is_retry": False, "echo": True,
             "bus": harness.binding.bus, "bus_name_of_bus": B, "path": P}
    return fixed[name]


SWEEP = [(target, names, relayed) for target, names in TARGETS for relayed in (False, True)
         if not relayed or "is_session_bus" in names]


@pytest.mark.parametrize("target, names, relayed", SWEEP,
                         ids=["%s%s" % (t, ", relayed" if r else "") for t, _, r in SWEEP])
def test_each_argument_alone_with_every_odd_object(harness, target, names, relayed):
    """Every argument in turn gets each odd object, the others staying good,
    so a fault that one bad argument alone reaches is met for certain."""
    for position in range(len(names)):
        for tree in ODD_TREES:
            trees = [("value", good_value(harness, name, relayed)) for name in names]
            trees[position] = tree
            try:
                perform(harness, (target, "instance", ("value", None), trees, {}, "positional"))
            except BaseException:
                pass
            assert sys.exc_info() == (None, None, None)
            harness.repair()
            harness.check_good_calls()
