"""Sample D-Bus service for tests and demos.

    sample_service.py --bus system|session --name NAME [--path PATH]
                      [--interface IFACE] [--token TOKEN]
                      [--upgrade-versions SYSTEM UPGRADE]

Members on IFACE (every reply that is a text starts with TOKEN, so a
restarted service, given a new token, can be told from the old one):

    Echo(v value) -> v              the value back
    GetStatus(b ignored) -> s       "TOKEN:STATUS" (STATUS starts as "idle")
    SetStatus(s status) -> s        stores STATUS, replies "TOKEN:STATUS"
    Join(s a, s b, s c) -> s        "TOKEN:a|b|c"
    Fail(s reason)                  error org.orlith.Sample.Error.Failed naming REASON
    Sleep(d seconds) -> s           "TOKEN:slept", replied after the delay
                                    without blocking other callers
    Count(any...) -> u              calls received by the other members

With --upgrade-versions, the same object also has GetSystemUpdateVersion()
-> (s SYSTEM, s UPGRADE) on "com.devud.systemupgrade.interface".

Prints READY on stdout once NAME is owned; exits on SIGTERM or SIGINT.
"""

import argparse
import logging
import os
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

UPGRADE_INTERFACE = "com.devud.systemupgrade.interface"


class Failed(dbus.DBusException):
    _dbus_error_name = "org.orlith.Sample.Error.Failed"


def build_service_class(interface, with_upgrade):
    # The interface name is only known at run time, and dbus.service takes it
    # from the decorators, so the class is made once the arguments are parsed.
    method = dbus.service.method

    class Sample(dbus.service.Object):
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
            self.calls += 1
            return value

        # "b": Rulebroker.get_status sends None, and a boolean is the one
        # argument type the binding encodes None as (False).
        @method(interface, in_signature="b", out_signature="s")
        def GetStatus(self, _ignored):
            return self._reply(self.status)

        @method(interface, in_signature="s", out_signature="s")
        def SetStatus(self, status):
            self.status = status
            return self._reply(status)

        @method(interface, in_signature="sss", out_signature="s")
        def Join(self, a, b, c):
            return self._reply("|".join((a, b, c)))

        # Declared, so that a caller's binding, which follows the
        # introspection data, sends the argument instead of dropping it.
        @method(interface, in_signature="s", out_signature="")
        def Fail(self, reason):
            self.calls += 1
            raise Failed("Fail called on %s with %r" % (self.token, str(reason)))

        @method(interface, in_signature="d", out_signature="s",
                async_callbacks=("reply", "error"))
        def Sleep(self, seconds, reply, error):
            text = self._reply("slept")

            def wake():
                reply(text)
                return False

            GLib.timeout_add(int(seconds * 1000), wake)

        @method(interface, in_signature=None, out_signature="u")
        def Count(self, *_ignored):
            return self.calls

        if with_upgrade:
            @method(UPGRADE_INTERFACE, in_signature="", out_signature="ss")
            def GetSystemUpdateVersion(self):
                self.calls += 1
                return tuple(self.upgrade_versions)

    return Sample


def claim_name(bus, name, on_owned):
    """Queue for ``name`` and call ``on_owned`` once this connection owns it,
    so that a restart is not refused while the daemon still sees the old owner."""
    def acquired(acquired_name):
        if acquired_name == name:
            on_owned()

    bus.add_signal_receiver(acquired, signal_name="NameAcquired",
                            dbus_interface="org.freedesktop.DBus",
                            path="/org/freedesktop/DBus")
    if bus.request_name(name) == dbus.bus.REQUEST_NAME_REPLY_IN_QUEUE:
        logging.warning("%s is owned by %s; waiting in the queue", name, bus.get_name_owner(name))


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bus", choices=("system", "session"), required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--path", default="/org/orlith/Sample")
    parser.add_argument("--interface", default="org.orlith.Sample")
    parser.add_argument("--token", default="pid%d" % os.getpid())
    parser.add_argument("--upgrade-versions", nargs=2, metavar=("SYSTEM", "UPGRADE"))
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    logging.basicConfig(level=logging.INFO, stream=sys.stderr,
                        format="sample_service[%s]: %%(message)s" % args.token)
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus() if args.bus == "system" else dbus.SessionBus()
    service = build_service_class(args.interface, args.upgrade_versions is not None)(  # noqa: F841 (exported while referenced)
        bus, args.path, args.token, args.upgrade_versions)

    loop = GLib.MainLoop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, signum, loop.quit)
    claim_name(bus, args.name, lambda: print("READY", flush=True))
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
