"""A D-Bus service whose members a test declares, beside the sample's own.

    declared_service.py DECLARATION.json      (started by orlith_testkit.bus.declared)

DECLARATION: {"bus": "system"|"session", "name", "path", "interface",
"token", "upgrade_versions": [SYSTEM, UPGRADE] or null, "members": [...],
"calls": FILE}. Each declared member: {"name", "interface", "takes",
"gives", "outcomes", "delay"}; an outcome is a value (several values, a
list, where "gives" has several types) or {"error": NAME, "message": TEXT},
one per call, the last one staying; "delay" seconds pass before each reply,
without holding up other callers.

The sample's members on the interface (every reply that is a text starts
with TOKEN, so a restarted service, given a new token, can be told from the
old one); a declared member of the same name replaces one:

    Echo(v value) -> v              the value back
    GetStatus(b ignored) -> s       "TOKEN:STATUS" (STATUS starts as "idle")
    SetStatus(s status) -> s        stores STATUS, replies "TOKEN:STATUS"
    Join(s a, s b, s c) -> s        "TOKEN:a|b|c"
    Fail(s reason)                  error org.orlith.Sample.Error.Failed naming REASON
    Sleep(d seconds) -> s           "TOKEN:slept", replied after the delay
    Count(any...) -> u              calls received by the other members

With upgrade_versions, the object also has GetSystemUpdateVersion() ->
(s SYSTEM, s UPGRADE) on "com.devud.systemupgrade.interface".

Every call received is appended to FILE as one JSON line [member,
interface, [arguments as plain values]]. Prints READY on stdout once NAME is
owned; exits on SIGTERM or SIGINT.
"""

import json
import logging
import sys

from serving import GLib, bus, dbus, serve

UPGRADE_INTERFACE = "com.devud.systemupgrade.interface"


class Failed(dbus.DBusException):
    _dbus_error_name = "org.orlith.Sample.Error.Failed"


def plain(value):
    """An argument as JSON can hold it: the binding's types are subclasses
    of the plain ones (dbus.Boolean is an int)."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Struct, tuple, list)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    for kind in (str, int, float):
        if isinstance(value, kind):
            return kind(value)
    return repr(value)


def error_reply(name, message):
    error = dbus.DBusException(message)
    error._dbus_error_name = name
    return error


def declared_method(member, record):
    """The method object of one declared member, for a class body."""
    outcomes = list(member["outcomes"])
    several = len(list(dbus.Signature(member["gives"]))) > 1

    def answer(args, reply, error):
        record(member["name"], member["interface"], args)
        outcome = outcomes.pop(0) if len(outcomes) > 1 else (outcomes[0] if outcomes else None)

        def send():
            if isinstance(outcome, dict) and set(outcome) == {"error", "message"}:
                error(error_reply(outcome["error"], outcome["message"]))
            elif not member["gives"]:
                reply()
            elif several:
                reply(*outcome)
            else:
                reply(outcome)
            return False

        if member["delay"]:
            GLib.timeout_add(int(member["delay"] * 1000), send)
        else:
            send()

    # dbus.service reads the parameter names of the function itself: one
    # per type of "takes", then the two callbacks.
    names = ["a%d" % i for i in range(len(list(dbus.Signature(member["takes"]))))]
    namespace = {"answer": answer}
    exec("def member(self, %s):\n    answer([%s], reply, error)\n"
         % (", ".join(names + ["reply", "error"]), ", ".join(names)), namespace)
    function = namespace["member"]
    function.__name__ = function.__qualname__ = member["name"]
    return dbus.service.method(member["interface"], in_signature=member["takes"], out_signature=member["gives"],
                               async_callbacks=("reply", "error"))(function)


def build_service_class(declaration, record):
    # dbus.service takes the interface and the members from the class body,
    # which is only known once the declaration is read.
    interface = declaration["interface"]
    method = dbus.service.method

    class Service(dbus.service.Object):
        def __init__(self, bus, path, token, upgrade_versions):
            super().__init__(bus, path)
            self.token = token
            self.status = "idle"
            self.calls = 0
            self.upgrade_versions = upgrade_versions

        def _reply(self, text):
            self.calls += 1
            return "%s:%s" % (self.token, text)

        @method(interface, in_signature="v", out_signature="v")
        def Echo(self, value):
            record("Echo", interface, [value])
            self.calls += 1
            return value

        # "b": Rulebroker.get_status sends None, and a boolean is the one
        # argument type the binding encodes None as (False).
        @method(interface, in_signature="b", out_signature="s")
        def GetStatus(self, ignored):
            record("GetStatus", interface, [ignored])
            return self._reply(self.status)

        @method(interface, in_signature="s", out_signature="s")
        def SetStatus(self, status):
            record("SetStatus", interface, [status])
            self.status = status
            return self._reply(status)

        @method(interface, in_signature="sss", out_signature="s")
        def Join(self, a, b, c):
            record("Join", interface, [a, b, c])
            return self._reply("|".join((a, b, c)))

        # Declared, so that a caller's binding, which follows the
        # introspection data, sends the argument instead of dropping it.
        @method(interface, in_signature="s", out_signature="")
        def Fail(self, reason):
            record("Fail", interface, [reason])
            self.calls += 1
            raise Failed("Fail called on %s with %r" % (self.token, str(reason)))

        @method(interface, in_signature="d", out_signature="s", async_callbacks=("reply", "error"))
        def Sleep(self, seconds, reply, error):
            record("Sleep", interface, [seconds])
            text = self._reply("slept")

            def wake():
                reply(text)
                return False

            GLib.timeout_add(int(seconds * 1000), wake)

        @method(interface, in_signature=None, out_signature="u")
        def Count(self, *ignored):
            record("Count", interface, list(ignored))
            return self.calls

        if declaration["upgrade_versions"] is not None:
            @method(UPGRADE_INTERFACE, in_signature="", out_signature="ss")
            def GetSystemUpdateVersion(self):
                record("GetSystemUpdateVersion", UPGRADE_INTERFACE, [])
                self.calls += 1
                return tuple(self.upgrade_versions)

    if not declaration["members"]:
        return Service
    # A subclass, so that a declared member replaces the sample's of its name.
    declared = {member["name"]: declared_method(member, record) for member in declaration["members"]}
    return type(Service)("Declared", (Service,), declared)


def main(argv):
    with open(argv[0]) as f:
        declaration = json.load(f)
    logging.basicConfig(level=logging.INFO, stream=sys.stderr,
                        format="declared_service[%s]: %%(message)s" % declaration["token"])
    calls = open(declaration["calls"], "a")

    def record(member, interface, args):
        calls.write(json.dumps([member, interface, plain(list(args))]) + "\n")
        calls.flush()

    connection = bus(declaration["bus"])
    service = build_service_class(declaration, record)(  # noqa: F841 (exported while referenced)
        connection, declaration["path"], declaration["token"], declaration["upgrade_versions"])
    return serve(connection, declaration["name"])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
