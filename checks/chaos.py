"""A binding that misbehaves on command, and objects that misbehave by design.

ChaosDbus goes where the `dbus` binding goes. Every place the modules reach
it (SystemBus(), get_object, a member lookup on a proxy, a member call) and
the `logging` and `json` stand-ins it provides first runs the next scripted
action: raise some exception, mutate the invoker or the module under test
(replace `rules` with a non-dict, delete attributes, clear the cache, drop a
module global), or hand back an arbitrary object instead of the real result.
With an empty script it behaves like the recording fake: proxies answer
("reply", member, args).
"""

import ctypes
import json
import os
import types

from hypothesis import HealthCheck, settings
from hypothesis import strategies as st

from support.exceptions import Boom, Stop
from support.fake_dbus import DBusException


class BadMessage(Exception):
    def __str__(self):
        raise Boom("no text for this exception")


class HugeMessage(Exception):
    def __str__(self):
        return "m" * 200_000


EXCEPTIONS = [Boom, DBusException, Stop, KeyError, TypeError, RecursionError, MemoryError,
              BadMessage, HugeMessage, SystemExit, GeneratorExit, StopIteration]


# ---- objects with failing protocols

class RaisingStr:
    def __str__(self):
        raise Boom("__str__")

    __repr__ = __str__


class FormatNotText:
    def __format__(self, format_spec):
        return 42


class FormatRaises(str):
    def __format__(self, format_spec):
        raise Boom("__format__")


class EqRaises(str):
    """Equal hash to the text it holds, so dict and set lookups reach __eq__."""

    def __eq__(self, other):
        raise Boom("__eq__")

    __hash__ = str.__hash__


class HashRaises(str):
    def __hash__(self):
        raise Boom("__hash__")


class StrSubclass(str):
    pass


class ListSubclass(list):
    pass


class BoolRaises:
    def __bool__(self):
        raise Boom("__bool__")


class BoolNotBool:
    def __bool__(self):
        return 2


class IterRaises:
    def __iter__(self):
        raise Boom("__iter__")


class FailsMidway:
    """Every iteration yields two items, then raises."""

    def __iter__(self):
        yield "one"
        yield 2
        raise Boom("midway")


class HugeLengthHint:
    def __iter__(self):
        return iter(())

    def __length_hint__(self):
        return 1 << 62


class NegativeLengthHint:
    def __iter__(self):
        return iter(())

    def __length_hint__(self):
        return -1


class NameMeta(type):
    """Classes that lie about their own name through their metaclass."""

    def __getattribute__(cls, name):
        lies = type.__getattribute__(cls, "lies")
        if name in lies:
            lie = lies[name]
            if isinstance(lie, type) and issubclass(lie, BaseException):
                raise lie(name)
            return lie
        return super().__getattribute__(name)


class LyingName(metaclass=NameMeta):
    lies = {"__qualname__": 42}


class LyingBuiltin(metaclass=NameMeta):
    lies = {"__qualname__": b"bytes", "__module__": "builtins"}


class LyingModule(metaclass=NameMeta):
    lies = {"__module__": Boom}


class ModuleNotText:
    pass


ModuleNotText.__module__ = 42


def recursive_list():
    items = [1]
    items.append(items)
    return items


def deep_list(depth=5000):
    items = []
    for _ in range(depth):
        items = [items]
    return items


HUGE_TEXT = "x" * 1_000_000

# Factories by name, so that every example gets fresh instances, and what
# hypothesis prints about an example is only names and plain values.
MISBEHAVING = {
    "RaisingStr": RaisingStr, "FormatNotText": FormatNotText, "FormatRaises": lambda: FormatRaises("fmt"),
    "EqRaises(target)": lambda: EqRaises("org.test.Target"),
    "EqRaises(search)": lambda: EqRaises("com.devud.softwarecenter.getsearchresults"),
    "HashRaises": lambda: HashRaises("h"), "StrSubclass": lambda: StrSubclass("sub"),
    "ListSubclass": lambda: ListSubclass(["a"]), "BoolRaises": BoolRaises, "BoolNotBool": BoolNotBool,
    "IterRaises": IterRaises, "FailsMidway": FailsMidway, "HugeLengthHint": HugeLengthHint,
    "NegativeLengthHint": NegativeLengthHint, "LyingName": LyingName, "LyingBuiltin": LyingBuiltin,
    "LyingModule": LyingModule, "ModuleNotText": ModuleNotText, "recursive list": recursive_list,
    "deep list": deep_list, "huge text": lambda: HUGE_TEXT, "lone surrogate": lambda: "\udcff lone surrogate",
    "bytearray": lambda: bytearray(b"ba"), "huge int": lambda: 1 << 200, "nan": lambda: float("nan"),
    "complex": lambda: 1j, "Ellipsis": lambda: Ellipsis, "NotImplemented": lambda: NotImplemented,
    "object": object, "type": lambda: type, "a module": lambda: json, "int keys": lambda: {1: 2},
    "tuple keys": lambda: {(1,): 2}, "no JSON value": lambda: {"k": object()}, "set": set,
    "frozenset": lambda: frozenset({1}), "empty tuple": tuple,
}


def build(tree):
    """An object from the description that hypothesis draws: ("value", v),
    ("odd", name), or ("list" | "tuple" | "dict", children)."""
    kind, content = tree
    if kind == "value":
        return content
    if kind == "odd":
        return MISBEHAVING[content]()
    if kind == "list":
        return [build(child) for child in content]
    if kind == "tuple":
        return tuple(build(child) for child in content)
    return {key: build(child) for key, child in content.items()}


# ---- the binding

class ChaosProxy:
    def __init__(self, binding, bus_name, path):
        self._binding = binding
        self.bus_name = bus_name
        self.path = path

    def __getattr__(self, member):
        if isinstance(member, str) and member.startswith("__"):
            raise AttributeError(member)
        replaced = self._binding.act()
        if replaced is not None:
            return replaced[0]
        return ChaosMember(self._binding, member)


class ChaosMember:
    def __init__(self, binding, member):
        self._binding = binding
        self.member = member

    def __call__(self, *args, **kwargs):
        replaced = self._binding.act()
        if replaced is not None:
            return replaced[0]
        return ("reply", self.member, args)


class ChaosBus:
    def __init__(self, binding):
        self._binding = binding

    def get_object(self, bus_name, path):
        replaced = self._binding.act()
        if replaced is not None:
            self._binding.tainted = True
            return replaced[0]
        return ChaosProxy(self._binding, bus_name, path)


class ChaosLogging:
    """The `logging` of the module under test: records are counted, and each
    call first runs the script."""

    def __init__(self, binding):
        self._binding = binding
        self.records = 0
        self.raised = 0

    def _record(self, message):
        try:
            self._binding.act()
        except BaseException:
            self.raised += 1
            raise
        self.records += 1

    debug = warning = error = exception = _record


class ChaosJson:
    def __init__(self, binding):
        self._binding = binding

    def dumps(self, obj):
        replaced = self._binding.act()
        if replaced is not None:
            return replaced[0]
        return json.dumps(obj)


class ChaosDbus(types.ModuleType):
    def __init__(self):
        super().__init__("dbus")
        self.exceptions = types.ModuleType("dbus.exceptions")
        self.exceptions.DBusException = DBusException
        self.bus = ChaosBus(self)
        self.script = []
        self.module = None  # the module under test
        self.broker = None  # the invoker under test
        self.tainted = False  # set when a mutation left unusable entries behind

    def SystemBus(self):
        replaced = self.act()
        if replaced is not None:
            return replaced[0]
        return self.bus

    def act(self):
        """Runs the next scripted action; returns (object,) when the caller
        is to hand back that object instead of its real result."""
        while self.script:
            kind, what = self.script.pop(0)
            if kind == "raise":
                raise what()
            if kind == "mutate":
                what(self)
                continue
            if kind == "reply":
                return (what,)
        return None


# ---- mutations of the invoker and the module under test, run mid-call

def _set(name, value_factory):
    def mutate(binding):
        if binding.broker is not None:
            setattr(binding.broker, name, value_factory())
        if name == "system_bus":
            binding.tainted = True
    mutate.__name__ = "%s = %s" % (name, getattr(value_factory, "__name__", value_factory))
    return mutate


def _delete(name):
    def mutate(binding):
        if binding.broker is not None:
            binding.broker.__dict__.pop(name, None)
        if name == "system_bus":
            binding.tainted = True
    mutate.__name__ = "del " + name
    return mutate


def _clear(name):
    def mutate(binding):
        value = binding.broker.__dict__.get(name) if binding.broker is not None else None
        if hasattr(value, "clear"):
            value.clear()
    mutate.__name__ = name + ".clear()"
    return mutate


def _module_set(name, value):
    def mutate(binding):
        setattr(binding.module, name, value)
    mutate.__name__ = "module.%s = %r" % (name, value)
    return mutate


def _module_delete(name):
    def mutate(binding):
        binding.module.__dict__.pop(name, None)
    mutate.__name__ = "del module." + name
    return mutate


def _wreck_policy_buses(binding):
    rules = binding.broker.__dict__.get("rules") if binding.broker is not None else None
    if isinstance(rules, dict):
        binding.tainted = True
        for wrapper in list(rules.values()):
            wrapper.__dict__.pop("bus_name", None)
            wrapper.objects = None


def _clear_instance(binding):
    if binding.broker is not None:
        binding.broker.__dict__.clear()
        binding.tainted = True


def _shadow(name, key_type=str):
    """An instance attribute named like a method, so that calls on self meet
    it instead of the class's own method."""
    def mutate(binding):
        if binding.broker is not None:
            binding.broker.__dict__[key_type(name)] = RaisingStr()
    mutate.__name__ = "shadow %s with a %s key" % (name, key_type.__name__)
    return mutate


def _replace_in_class(name, value):
    """The method in the invoker's class itself replaced (None: deleted)."""
    def mutate(binding):
        if binding.broker is None:
            return
        cls = type(binding.broker)
        if value is None:
            if name in cls.__dict__:
                delattr(cls, name)
        else:
            setattr(cls, name, value)
    mutate.__name__ = "del class.%s" % name if value is None else "class.%s = %r" % (name, value)
    return mutate


class RaisingMapping:
    def __contains__(self, key):
        raise Boom("__contains__")

    def __getitem__(self, key):
        raise Boom("__getitem__")

    def __setitem__(self, key, value):
        raise Boom("__setitem__")


MUTATIONS = [
    _set("rules", lambda: None), _set("rules", list), _set("rules", lambda: 0),
    _set("rules", RaisingMapping), _set("rules", set), _delete("rules"), _clear("rules"),
    _set("cache", lambda: None), _set("cache", list), _set("cache", dict), _set("cache", RaisingMapping),
    _delete("cache"), _clear("cache"),
    _set("system_bus", lambda: None), _delete("system_bus"),
    _wreck_policy_buses, _clear_instance,
    _module_set("dbus", None), _module_delete("dbus"), _module_set("json", None),
    _module_delete("logging"), _module_delete("PolicyBus"), _module_set("PolicyBus", int),
    _shadow("invoke"), _shadow("get_object"), _shadow("invoke_multi_parameters", EqRaises),
    _shadow("get_object", EqRaises), _replace_in_class("get_object", None), _replace_in_class("invoke", 42),
    _replace_in_class("invoke_multi_parameters", None),
]


SYSLEDGER_GLOBALS = ["open", "re", "get_distro", "call_dbus_method", "logging", "ConfigurationSingleton", "dbus"]
SYSLEDGER_MUTATIONS = ([_module_set(name, None) for name in SYSLEDGER_GLOBALS]
                       + [_module_delete(name) for name in SYSLEDGER_GLOBALS])


# ---- what hypothesis draws

# Examples per method (a test of one method) and per test of a few (the others).
EXAMPLES = int(os.environ.get("ORLITH_HYPOTHESIS_EXAMPLES", "100"))
PER_METHOD_SETTINGS = settings(max_examples=EXAMPLES, deadline=None, database=None, print_blob=True,
                               suppress_health_check=list(HealthCheck))
CHECK_SETTINGS = settings(PER_METHOD_SETTINGS, max_examples=3 * EXAMPLES)


# A call with keywords whose keys are not texts (the interpreter's own call
# syntax cannot make one).
PY_CALL = ctypes.pythonapi.PyObject_Call
PY_CALL.restype = ctypes.py_object
PY_CALL.argtypes = (ctypes.py_object, ctypes.py_object, ctypes.py_object)


# Drawn as descriptions (chaos.build makes the objects), so that printing an
# example never runs a misbehaving __repr__.
def values(strategy):
    return strategy.map(lambda v: ("value", v))


SCALARS = values(st.one_of(st.none(), st.booleans(), st.integers(), st.floats(), st.text(max_size=20),
                           st.binary(max_size=10)))
ODD = st.sampled_from(sorted(MISBEHAVING)).map(lambda name: ("odd", name))
OBJECTS = st.recursive(
    st.one_of(SCALARS, ODD),
    lambda children: st.one_of(st.lists(children, max_size=4).map(lambda c: ("list", c)),
                               st.tuples(children, children).map(lambda c: ("tuple", list(c))),
                               st.dictionaries(st.text(max_size=3), children, max_size=3).map(lambda c: ("dict", c))),
    max_leaves=6)


# A bad argument: mostly a single odd or plain object, sometimes a nest of them.
BAD = st.one_of(ODD, SCALARS, OBJECTS)


def scripts(mutations):
    return st.lists(st.one_of(
        st.tuples(st.just("raise"), st.sampled_from(EXCEPTIONS)),
        st.tuples(st.just("mutate"), st.sampled_from(mutations)),
        st.tuples(st.just("reply"), OBJECTS),
    ), max_size=6)


SCRIPTS = scripts(MUTATIONS)


def built_script(script):
    return [(kind, build(what) if kind == "reply" else what) for kind, what in script]
