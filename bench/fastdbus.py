"""An in-process stand-in for the `dbus` binding that answers at once.

It has the binding's call shapes (SystemBus(), get_object(bus_name, path),
members taking dbus_interface= and timeout=) and records nothing, so that a
benchmark measures the module and not the fake.  Members that succeed are
bound `str.format` methods: a builtin that takes any arguments and keywords
and returns its text, about the cheapest callable there is.  A name in
`missing` makes get_object raise DBusException; the member "Fail", and every
member of a name in `failing`, raises it.

With `record` (a list), every get_object and member call is appended to it as
a tuple and members reply ("reply", member, args): the same scenarios, slower,
for checking that two implementations make the same calls.
"""

import types

OK = "ok"


class DBusException(Exception):
    pass


def _fail(*args, **kwargs):
    raise DBusException("org.orlith.Bench.Error.Failed: failed on purpose")


MEMBERS = ("Echo", "Join", "GetStatus", "SetStatus", "middleman")


def _recorded(record, bus_name, path, member, reply):
    def call(*args, **kwargs):
        record.append(("call", bus_name, path, member, args, kwargs))
        return reply(args) if reply else ("reply", member, args)
    return call


class Proxy:
    def __init__(self, bus, bus_name, path):
        self.bus_name = bus_name
        self.path = path
        record, failing = bus.record, bus_name in bus.failing
        for member in MEMBERS:
            if record is not None:
                setattr(self, member, _recorded(record, bus_name, path, member, None))
            else:
                setattr(self, member, _fail if failing else OK.format)
        fail = _fail if record is None else _recorded(record, bus_name, path, "Fail", _raise)
        self.Fail = fail
        if failing:
            for member in MEMBERS:
                setattr(self, member, fail)
        exists = bus.exists_remotely
        self.check_object_exists = (
            _recorded(record, bus_name, path, "check_object_exists", exists) if record is not None
            else lambda request, dbus_interface=None, timeout=None: exists((request,)))


def _raise(args):
    _fail()


class Bus:
    def __init__(self, record=None, missing=(), failing=(), existing_remotely=()):
        self.record = record
        self.missing = set(missing)
        self.failing = set(failing)
        self.existing_remotely = set(existing_remotely)
        self._proxies = {}

    def exists_remotely(self, args):
        # The request is JSON whose first member is the bus name.
        return any('"%s"' % name in args[0] for name in self.existing_remotely)

    def get_object(self, bus_name, path):
        if self.record is not None:
            self.record.append(("get_object", bus_name, path))
        if bus_name in self.missing:
            raise DBusException("org.freedesktop.DBus.Error.ServiceUnknown: %s" % bus_name)
        key = (bus_name, path)
        proxy = self._proxies.get(key)
        if proxy is None:
            proxy = self._proxies[key] = Proxy(self, bus_name, path)
        return proxy


def make_binding(**bus_options):
    """A fresh module-like binding, to go into sys.modules as `dbus`."""
    binding = types.ModuleType("dbus")
    binding.exceptions = types.ModuleType("dbus.exceptions")
    binding.exceptions.DBusException = DBusException
    binding.bus = Bus(**bus_options)
    binding.SystemBus = lambda: binding.bus
    return binding
