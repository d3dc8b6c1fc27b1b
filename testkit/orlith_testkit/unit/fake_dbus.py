"""A recording stand-in for the `dbus` binding, with its real call shapes.

`SystemBus()` hands out one shared connection (as the binding does), its
`get_object(bus_name, path)` takes positional arguments only and returns a
proxy whose members take `dbus_interface=` and `timeout=`. Every call is
recorded as a plain tuple in `FakeDbus.calls`; replies are scripted per
(bus name, path, member) with `reply()`, as a value, an exception to raise
(a DBusError: the binding's own DBusException with that D-Bus error name),
a callable, or several of those consumed one per call.

A call relayed to the policy responder ("middleman") is answered from the
script of its target where one is given with `reply(..., session=True)`
(else as any member call), and `relayed()` gives back the relay requests
decoded from their JSON.

`close()` ends the fake's life: from then on every use of it, or of a
connection or proxy it handed out, raises a KitError, so that nothing bound
to it can go on answering after the test that made it.

`intercept()` is where a subclass steps in before each use (the chaos
binding of the checks): SystemBus(), get_object, a member lookup on a proxy
and a member call each ask it first, after their call is recorded.
"""

import collections
import json
import sys
import types

from ..errors import DBusError, KitError, binding_exception

# The binding's own error class, which the fake's exceptions module holds.
DBusException = binding_exception()

RESPONDER = ("com.devud.ridarozeda.rulebroker", "/ridarozeda/Responser")
RELAY, EXISTS = "middleman", "check_object_exists"

# One recorded member call: `options` is the keyword arguments as passed,
# {"dbus_interface": ..., "timeout": ...} from the modules.
Call = collections.namedtuple("Call", "bus_name path member args options")
# One relayed call, its JSON request decoded, with the options of the
# call to the responder.
Relayed = collections.namedtuple("Relayed", "request options")


class FakeProxy:
    def __init__(self, binding, bus_name, path):
        self._binding = binding
        self.bus_name = bus_name
        self.path = path

    def __getattr__(self, member):
        if member.startswith("__"):
            raise AttributeError(member)
        self._binding._check_open()
        replaced = self._binding.intercept("member")
        if replaced is not None:
            return replaced[0]
        return FakeMember(self, member)


class FakeMember:
    def __init__(self, proxy, member):
        self.proxy = proxy
        self.member = member

    def __call__(self, *args, **kwargs):
        proxy = self.proxy
        binding = proxy._binding
        binding._check_open()
        binding.calls.append(("call", proxy.bus_name, proxy.path, self.member, args, kwargs))
        replaced = binding.intercept("call")
        if replaced is not None:
            return replaced[0]
        key = (proxy.bus_name, proxy.path, self.member)
        if key == RESPONDER + (RELAY,) and key not in binding._scripts:
            relayed = binding._relayed_script(args)
            if relayed is not None:
                return binding._answer(*relayed)
        return binding._answer(key, ("reply", self.member, args), key, args, kwargs)


class FakeBus:
    def __init__(self, binding):
        self._binding = binding

    def get_object(self, bus_name, path):
        binding = self._binding
        binding._check_open()
        binding.calls.append(("get_object", bus_name, path))
        replaced = binding.intercept("get_object")
        if replaced is not None:
            return replaced[0]
        binding._answer(("get_object", bus_name, path), None, (bus_name, path, ""))
        proxy = FakeProxy(binding, bus_name, path)
        binding.proxies.append(proxy)
        return proxy


class FakeDbus(types.ModuleType):
    """Goes into sys.modules as `dbus` (and `dbus.exceptions`)."""

    def __init__(self, owner="a test"):
        super().__init__("dbus")
        self.exceptions = types.ModuleType("dbus.exceptions")
        self.exceptions.DBusException = DBusException
        self.calls = []
        self.proxies = []
        self._scripts = {}
        self._owner = owner
        self._closed = False
        self.bus = FakeBus(self)

    def install(self, monkeypatch=None):
        """Puts the binding into sys.modules as `dbus` and `dbus.exceptions`:
        for the test with ``monkeypatch``, else for good."""
        for name, module in (("dbus", self), ("dbus.exceptions", self.exceptions)):
            if monkeypatch is None:
                sys.modules[name] = module
            else:
                monkeypatch.setitem(sys.modules, name, module)
        return self

    def close(self):
        self._closed = True

    def _check_open(self):
        if self._closed:
            raise KitError("the fake dbus binding of %s was used after that test ended: something kept "
                           "a module, invoker or proxy bound to it" % self._owner)

    def SystemBus(self):
        self._check_open()
        self.calls.append(("SystemBus",))
        replaced = self.intercept("SystemBus")
        if replaced is not None:
            return replaced[0]
        return self.bus

    def intercept(self, where):
        """None to go on; (object,) to hand that object back instead of what
        `where` would give. The recording fake always goes on."""
        return None

    def reply(self, bus_name, path, member, *outcomes, session=False):
        """Scripts the answers of one member: each outcome is a value, a
        DBusError or an exception (raised), or a callable called with the
        member's arguments. The last one stays for every further call. With
        ``session``, what a relay of that target to the session bus answers."""
        key = (bus_name, path, member)
        self._scripts[("session",) + key if session else key] = list(outcomes)

    def fail_get_object(self, bus_name, path, *outcomes):
        """Scripts `get_object` for one name and path: exceptions to raise, or
        None to succeed, one per call, the last one staying."""
        self._scripts[("get_object", bus_name, path)] = list(outcomes)

    def _answer(self, key, default, call, args=(), kwargs=None):
        """The next scripted outcome under ``key`` for ``call`` (bus name,
        path, member), or ``default`` where none is scripted."""
        outcomes = self._scripts.get(key)
        if not outcomes:
            return default
        outcome = outcomes.pop(0) if len(outcomes) > 1 else outcomes[0]
        if isinstance(outcome, DBusError):
            raise outcome.exception(*call)
        if isinstance(outcome, BaseException) or (
            isinstance(outcome, type) and issubclass(outcome, BaseException)
        ):
            raise outcome
        if callable(outcome):
            return outcome(*args, **(kwargs or {}))
        return outcome

    def _relayed_script(self, args):
        """The responder's part: for a relay whose target has a session
        script, the arguments of _answer that call the target with the
        request's parameters; else None."""
        try:
            request = json.loads(args[0])
            target = (request["bus_name"], request["object_path"], request["method_name"])
            parameters = request["parameters"]
        except (IndexError, TypeError, ValueError, KeyError):
            return None
        key = ("session",) + target
        return (key, None, target, parameters, {}) if key in self._scripts else None

    def member_calls(self, member=None):
        """The recorded member calls as Call(bus_name, path, member, args, options)."""
        return [Call(*c[1:]) for c in self.calls if c[0] == "call" and (member is None or c[3] == member)]

    def get_object_calls(self):
        return [c[1:] for c in self.calls if c[0] == "get_object"]

    def relayed(self, member=RELAY):
        """The calls to the responder's ``member`` (the relay, or
        "check_object_exists"), each Relayed(request decoded, options)."""
        return [Relayed(json.loads(call.args[0]), call.options) for call in self.member_calls(member)
                if (call.bus_name, call.path) == RESPONDER]
