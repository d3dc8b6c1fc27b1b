"""Development stand-in for the device monitor's policy responder.

It relays any method call that any peer of the system bus asks for to the
session bus, with no check of who asks or what is called: on a real host
that would let every system-bus client act as the session user.  So it
serves only between two private buses of the test kit (orlith_testkit.bus.buses),
which it tells by their daemons' configuration, and refuses any other bus.
It exists only so that the rulebroker's relay can be exercised against real
D-Bus daemons in tests and demos.

Service "com.devud.ridarozeda.rulebroker", object "/ridarozeda/Responser",
interface "com.devud.ridarozeda.rulebroker", on the bus named by
DBUS_SYSTEM_BUS_ADDRESS; targets are reached on DBUS_SESSION_BUS_ADDRESS.

middleman(s request)
    request: JSON object with "bus_name", "object_path", "method_name",
    "interface" (strings) and "parameters" (array).  Calls the member with the
    elements of "parameters" as positional arguments and replies with exactly
    the values the target replied with, in the target's own types: a target
    that returns nothing gives an empty reply (None to a dbus-python caller),
    one that returns several values gives them all (a tuple).  A target's
    error reply is passed back with its own error name and message.  The
    argument types follow the target's introspection data when it has them,
    otherwise the binding's guess from the JSON values.
check_object_exists(s request) -> b
    request: JSON object with "bus_name" and "object_path" (strings or null).
    True when the bus name has an owner on the session bus.  The object path
    is not looked at; a null or malformed bus name answers False.

A malformed request gets the error ...Error.BadRequest; arguments that D-Bus
cannot carry (a JSON null, a list of mixed types) get ...Error.InvalidArguments;
a target that has not replied after RELAY_TIMEOUT (9.5 s) gets
...Error.TargetNoReply, this stand-in's own limit (the real responder's are
its own).
Calls are handled asynchronously, so a slow target delays only its own caller.

Prints READY on stdout once the name is owned; exits on SIGTERM or SIGINT.
"""

import json
import logging
import os
import socket
import struct
import sys
import time
import xml.etree.ElementTree as ElementTree

from serving import bus, dbus, serve

NAME = "com.devud.ridarozeda.rulebroker"
PATH = "/ridarozeda/Responser"
INTERFACE = NAME

# Just under the longest timeout a caller gives "middleman" (9.9 s), so that a
# hanging target shows up as the responder's TargetNoReply, not as the
# caller's own NoReply.
RELAY_TIMEOUT = 9.5
INTROSPECT_TIMEOUT = 2.0
NO_REPLY = "org.freedesktop.DBus.Error.NoReply"
# The first line of the configuration of every private bus of the kit.
PRIVATE_MARK = b"<!-- orlith_testkit private bus -->"

log = logging.getLogger("policy_responder")


class BadRequest(dbus.DBusException):
    _dbus_error_name = INTERFACE + ".Error.BadRequest"


class InvalidArguments(dbus.DBusException):
    _dbus_error_name = INTERFACE + ".Error.InvalidArguments"


class TargetNoReply(dbus.DBusException):
    _dbus_error_name = INTERFACE + ".Error.TargetNoReply"


_JSON_TYPE_NAMES = {str: "a string", list: "an array", dict: "an object",
                    type(None): "null", bool: "a boolean", int: "a number",
                    float: "a number"}


def _describe(value):
    return _JSON_TYPE_NAMES.get(type(value), type(value).__name__)


def parse_request(text, fields):
    """Decode a request; ``fields`` maps each required key to its allowed types."""
    if not isinstance(text, str):
        raise BadRequest("request must be a string, got %s" % type(text).__name__)
    try:
        request = json.loads(text)
    except ValueError as exc:
        raise BadRequest("request is not JSON: %s" % exc) from None
    if not isinstance(request, dict):
        raise BadRequest("request must be a JSON object, got %s" % _describe(request))
    for key, allowed in fields.items():
        if key not in request:
            raise BadRequest("request lacks the key %r" % key)
        value = request[key]
        if not isinstance(value, allowed):
            raise BadRequest("%r must be %s, got %s" % (
                key, " or ".join(_JSON_TYPE_NAMES[t] for t in allowed), _describe(value)))
    return request


def in_signature(xml, interface, method, count):
    """The member's input signature from introspection data, or None when it is
    unknown or does not take ``count`` arguments (then the binding guesses)."""
    try:
        root = ElementTree.fromstring(xml)
    except ElementTree.ParseError:
        return None
    for iface in root.findall("interface"):
        if iface.get("name") != interface:
            continue
        for member in iface.findall("method"):
            if member.get("name") != method:
                continue
            types = [arg.get("type", "") for arg in member.findall("arg")
                     if arg.get("direction", "in") == "in"]
            return "".join(types) if len(types) == count else None
    return None


_MIDDLEMAN_FIELDS = {"bus_name": (str,), "object_path": (str,), "method_name": (str,),
                     "interface": (str,), "parameters": (list,)}
_EXISTS_FIELDS = {"bus_name": (str, type(None)), "object_path": (str, type(None))}


class Responder(dbus.service.Object):
    def __init__(self, system_bus, session_bus):
        super().__init__(system_bus, PATH)
        self._session = session_bus

    @dbus.service.method(INTERFACE, in_signature="s", out_signature=None,
                         async_callbacks=("reply", "error"))
    def middleman(self, request, reply, error):
        req = parse_request(request, _MIDDLEMAN_FIELDS)
        target = (req["bus_name"], req["object_path"], req["interface"], req["method_name"])
        params = req["parameters"]
        log.info("relay %s %s %s.%s%r", *target, params)

        def call(signature):
            started = time.monotonic()

            def failed(exc):
                # The responder's own wait ran out (a NoReply of a target that
                # gave up by itself, or hung up, comes sooner and passes as it is).
                if (isinstance(exc, dbus.DBusException) and exc.get_dbus_name() == NO_REPLY
                        and time.monotonic() - started >= RELAY_TIMEOUT - 0.1):
                    exc = TargetNoReply("the stand-in policy responder gave up on %s %s %s.%s after its own "
                                        "limit of %.1f s" % (*target, RELAY_TIMEOUT))
                error(exc)

            # Every path must end in reply() or error(): the caller would
            # otherwise wait for its whole timeout.
            try:
                self._session.call_async(*target, signature, params, reply, failed,
                                         timeout=RELAY_TIMEOUT)
            except Exception as exc:
                error(InvalidArguments("cannot send %r to %s: %s" % (params, target[3], exc)))

        def introspected(xml):
            call(in_signature(xml, req["interface"], req["method_name"], len(params)))

        try:
            self._session.call_async(
                req["bus_name"], req["object_path"], "org.freedesktop.DBus.Introspectable",
                "Introspect", "", (), introspected, lambda _exc: call(None),
                timeout=INTROSPECT_TIMEOUT)
        except Exception as exc:  # malformed bus name, path or member name
            raise BadRequest("cannot address %s %s: %s" % (target[0], target[1], exc)) from None

    @dbus.service.method(INTERFACE, in_signature="s", out_signature="b",
                         async_callbacks=("reply", "error"))
    def check_object_exists(self, request, reply, error):
        bus_name = parse_request(request, _EXISTS_FIELDS)["bus_name"]
        try:
            dbus.validate_bus_name(bus_name)
        except (TypeError, ValueError):
            reply(False)
            return
        self._session.call_async(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", "s", (bus_name,), lambda owned: reply(bool(owned)), error,
            timeout=INTROSPECT_TIMEOUT)


def private_bus(variable):
    """Whether the bus that ``variable`` names is a private bus of the kit:
    its daemon, found by the peer credentials of its socket, reads a
    configuration that starts with PRIVATE_MARK."""
    address = os.environ.get(variable, "")
    if not address.startswith("unix:path="):
        return False
    path = address[len("unix:path="):].split(",")[0]
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as peer:
            peer.connect(path)
            pid = struct.unpack("3i", peer.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                      struct.calcsize("3i")))[0]
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            words = f.read().split(b"\0")
        config = next(w[len(b"--config-file="):] for w in words if w.startswith(b"--config-file="))
        with open(config, "rb") as f:
            return f.readline().strip() == PRIVATE_MARK
    except (OSError, StopIteration):
        return False


def main():
    logging.basicConfig(level=logging.INFO, stream=sys.stderr,
                        format="policy_responder: %(message)s")
    for variable in ("DBUS_SYSTEM_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"):
        if not private_bus(variable):
            log.error("refusing to serve: %s names no private bus of the test kit (%r); this stand-in "
                      "relays anything for anyone", variable, os.environ.get(variable))
            return 2
    system_bus = bus("system")
    responder = Responder(system_bus, bus("session"))  # noqa: F841 (exported while referenced)
    return serve(system_bus, NAME)


if __name__ == "__main__":
    sys.exit(main())
