"""A policy service declared in a test, as a process: services/declared_service.py.

    DeclaredService(bus, name, *members, path=..., interface=..., token=..., upgrade_versions=None)
    Member(name, takes="", gives="", *outcomes, delay=0.0, interface=None)

Beside the members a test declares, the service has the sample's own
(Echo, GetStatus, SetStatus, Join, Fail, Sleep, Count: the script says what
each does). Names, paths and signatures are checked here, before anything
starts, so that a misuse fails at once and says why. ``calls()`` gives every
call the service received, from all its processes (a restart keeps them).
"""

import collections
import json
import os
import signal
import tempfile

from ..errors import DBusError, KitError
from .buses import ADDRESS_VARIABLES
from .service import Service

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "services", "declared_service.py")
DEFAULT_PATH = "/org/orlith/Sample"
DEFAULT_INTERFACE = "org.orlith.Sample"

# One call a service received: the arguments as plain values (D-Bus's
# booleans as bool, arrays and structs as lists).
Received = collections.namedtuple("Received", "member args")


def checked(kind, value):
    """``value`` if it is a valid D-Bus ``kind`` ("bus name", "object path",
    "interface name", "member name", "error name", "signature"), else a
    KitError that says so."""
    try:
        import dbus
    except ImportError as error:
        raise KitError("a declared service needs the D-Bus binding: install Debian's python3-dbus (%s)"
                       % error) from None

    validate = {"bus name": dbus.validate_bus_name, "object path": dbus.validate_object_path,
                "interface name": dbus.validate_interface_name, "member name": dbus.validate_member_name,
                "error name": dbus.validate_error_name, "signature": dbus.Signature}[kind]
    try:
        if not isinstance(value, str):
            raise TypeError("not a str")
        if kind == "bus name" and value.startswith(":"):
            raise ValueError("a unique name is the daemon's to give")
        validate(value)
    except (TypeError, ValueError) as error:
        raise KitError("%r is not a valid D-Bus %s: %s" % (value, kind, error)) from None
    return value


class Member:
    """A member of a declared service: ``takes`` and ``gives`` are its D-Bus
    signatures; each outcome is what one call gets, a value (a list or
    tuple of values where ``gives`` has several) or a DBusError, the last
    one staying for every further call; ``delay`` seconds pass before each
    reply."""

    def __init__(self, name, takes="", gives="", *outcomes, delay=0.0, interface=None):
        self.name = checked("member name", name)
        self.takes = checked("signature", takes)
        self.gives = checked("signature", gives)
        if gives and not outcomes:
            raise KitError("member %s gives %r but declares no reply" % (name, gives))
        for outcome in outcomes:
            if isinstance(outcome, DBusError):
                checked("error name", outcome.name)
        self.outcomes = outcomes
        self.delay = float(delay)
        self.interface = None if interface is None else checked("interface name", interface)

    def declaration(self, interface, name, path):
        outcomes = [{"error": o.name, "message": o.text(name, path, self.name)} if isinstance(o, DBusError)
                    else o for o in self.outcomes]
        try:
            json.dumps(outcomes)
        except (TypeError, ValueError) as error:
            raise KitError("member %s: its replies must be plain values (str, int, float, bool, lists, "
                           "dicts of str): %s" % (self.name, error)) from None
        return {"name": self.name, "interface": self.interface or interface, "takes": self.takes,
                "gives": self.gives, "outcomes": outcomes, "delay": self.delay}


class DeclaredService(Service):
    """One declared service; remembers where it is so callers can address it."""

    def __init__(self, bus, name, *members, path=DEFAULT_PATH, interface=DEFAULT_INTERFACE,
                 token="sample", upgrade_versions=None, ready_timeout=10.0):
        if bus not in ADDRESS_VARIABLES:
            raise KitError("a service is on bus 'system' or 'session', not %r" % (bus,))
        self.bus = bus
        self.name = checked("bus name", name)
        self.path = checked("object path", path)
        self.interface = checked("interface name", interface)
        self.token = token
        self.upgrade_versions = upgrade_versions
        declared = collections.Counter((m.interface or interface, m.name) for m in members)
        twice = sorted("%s.%s" % pair for pair, count in declared.items() if count > 1)
        if twice:
            raise KitError("service %s declares %s more than once" % (name, ", ".join(twice)))
        self.members = [m.declaration(interface, name, path) for m in members]
        self._folder = None
        self._received = []
        super().__init__([SCRIPT], ready_timeout=ready_timeout)

    def start(self):
        self._folder = tempfile.mkdtemp(prefix="orlith-service-")
        declaration = os.path.join(self._folder, "declaration.json")
        with open(declaration, "w") as f:
            json.dump({"bus": self.bus, "name": self.name, "path": self.path, "interface": self.interface,
                       "token": self.token, "upgrade_versions": self.upgrade_versions, "members": self.members,
                       "calls": os.path.join(self._folder, "calls.jsonl")}, f)
        self.argv = [self.argv[0], SCRIPT, declaration]
        return super().start()

    def stop(self):
        super().stop()
        if self._folder is not None:
            self._received.extend(self._read_calls())
            for name in os.listdir(self._folder):
                os.unlink(os.path.join(self._folder, name))
            os.rmdir(self._folder)
            self._folder = None

    def restart(self, token=None):
        """Give the name a new owner process, with a new token if one is given
        so that replies show which owner answered."""
        if token is not None:
            self.token = token
        return super().restart()

    def freeze(self):
        """Stops the process where it is (SIGSTOP): it keeps its name and
        answers nothing, until ``thaw()``."""
        self.process.send_signal(signal.SIGSTOP)

    def thaw(self):
        self.process.send_signal(signal.SIGCONT)

    def calls(self):
        """Every call received so far, in order, as Received(member, args)."""
        return self._received + self._read_calls()

    def _read_calls(self):
        path = self._folder and os.path.join(self._folder, "calls.jsonl")
        if not path or not os.path.exists(path):
            return []
        with open(path) as f:
            return [Received(member, args) for member, _interface, args in map(json.loads, f)]
