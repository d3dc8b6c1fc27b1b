"""A recording stand-in for the `dbus` binding, with its real call shapes.

`SystemBus()` hands out one shared connection (as the binding does), its
`get_object(bus_name, path)` takes positional arguments only and returns a
proxy whose members take `dbus_interface=` and `timeout=`. Every call is
recorded as a plain tuple in `FakeDbus.calls`; replies are scripted per
(bus name, path, member) with `reply()`, as a value, an exception to raise,
or a list of those consumed one per call.

`intercept()` is where a subclass steps in before each use (the chaos
binding of the checks): SystemBus(), get_object, a member lookup on a proxy
and a member call each ask it first, after their call is recorded.
"""

import sys
import types


class DBusException(Exception):
    """The binding's error class, as the module looks it up."""


class FakeProxy:
    def __init__(self, binding, bus_name, path):
        self._binding = binding
        self.bus_name = bus_name
        self.path = path

    def __getattr__(self, member):
        if member.startswith("__"):
            raise AttributeError(member)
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
        binding.calls.append(("call", proxy.bus_name, proxy.path, self.member, args, kwargs))
        replaced = binding.intercept("call")
        if replaced is not None:
            return replaced[0]
        return binding._answer(
            (proxy.bus_name, proxy.path, self.member), ("reply", self.member, args), args, kwargs
        )


class FakeBus:
    def __init__(self, binding):
        self._binding = binding

    def get_object(self, bus_name, path):
        binding = self._binding
        binding.calls.append(("get_object", bus_name, path))
        replaced = binding.intercept("get_object")
        if replaced is not None:
            return replaced[0]
        binding._answer(("get_object", bus_name, path), None)
        proxy = FakeProxy(binding, bus_name, path)
        binding.proxies.append(proxy)
        return proxy


class FakeDbus(types.ModuleType):
    """Goes into sys.modules as `dbus` (and `dbus.exceptions`)."""

    def __init__(self):
        super().__init__("dbus")
        self.exceptions = types.ModuleType("dbus.exceptions")
        self.exceptions.DBusException = DBusException
        self.calls = []
        self.proxies = []
        self._scripts = {}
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

    def SystemBus(self):
        self.calls.append(("SystemBus",))
        replaced = self.intercept("SystemBus")
        if replaced is not None:
            return replaced[0]
        return self.bus

    def intercept(self, where):
        """None to go on; (object,) to hand that object back instead of what
        `where` would give. The recording fake always goes on."""
        return None

    def reply(self, bus_name, path, member, *outcomes):
        """Scripts the answers of one member: each outcome is a value, an
        exception (raised) or a callable called with the member's arguments. The
        last one stays for every further call."""
        self._scripts[(bus_name, path, member)] = list(outcomes)

    def fail_get_object(self, bus_name, path, *outcomes):
        """Scripts `get_object` for one name and path: exceptions to raise, or
        None to succeed, one per call, the last one staying."""
        self._scripts[("get_object", bus_name, path)] = list(outcomes)

    def _answer(self, key, default, args=(), kwargs=None):
        outcomes = self._scripts.get(key)
        if not outcomes:
            return default
        outcome = outcomes.pop(0) if len(outcomes) > 1 else outcomes[0]
        if isinstance(outcome, BaseException) or (
            isinstance(outcome, type) and issubclass(outcome, BaseException)
        ):
            raise outcome
        if callable(outcome):
            return outcome(*args, **(kwargs or {}))
        return outcome

    def member_calls(self, member=None):
        """The recorded member calls as (bus_name, path, member, args, kwargs)."""
        return [c[1:] for c in self.calls if c[0] == "call" and (member is None or c[3] == member)]

    def get_object_calls(self):
        return [c[1:] for c in self.calls if c[0] == "get_object"]
