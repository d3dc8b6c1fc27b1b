"""A binding that misbehaves on command.

ChaosDbus is the recording fake (orlith_testkit.unit.fake_dbus) with a script:
every place the modules reach it (SystemBus(), get_object, a member lookup
on a proxy, a member call) and the `logging` and `json` stand-ins it
provides first runs the next scripted action: raise some exception, mutate
the invoker or the module under test (replace `rules` with a non-dict,
delete attributes, clear the cache, drop a module global), or hand back an
arbitrary object instead of the real result. With an empty script it is
the recording fake: proxies answer ("reply", member, args).
"""

import json

from orlith_testkit.unit.fake_dbus import FakeDbus
from support.exceptions import Boom
from support.odd_objects import EqRaises, RaisingStr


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


class ChaosDbus(FakeDbus):
    """The recording fake, whose every use first runs the script."""

    def __init__(self):
        super().__init__()
        self.script = []
        self.module = None  # the module under test
        self.broker = None  # the invoker under test
        self.tainted = False  # set when a mutation left unusable entries behind

    def intercept(self, where):
        replaced = self.act()
        if replaced is not None and where == "get_object":
            self.tainted = True
        return replaced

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

    def forget_calls(self):
        """Drops what the recording kept, arguments and proxies alike, so
        that no drawn object outlives its example."""
        self.calls.clear()
        self.proxies.clear()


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
