"""What the service scripts here share: the binding and GLib's loop (or an
exit that names the Debian packages), their buses, and serving a name.

The scripts run as programs, this folder first on their sys.path.
"""

import logging
import os
import signal
import sys

try:
    import dbus
    import dbus.mainloop.glib
    import dbus.service  # noqa: F401 (for the scripts)
    from gi.repository import GLib
except ImportError as missing:
    sys.exit("%s: %s: install Debian's python3-dbus and python3-gi" % (os.path.basename(sys.argv[0]), missing))


def bus(kind):
    """The "system" or "session" bus, on GLib's main loop."""
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    return dbus.SystemBus() if kind == "system" else dbus.SessionBus()


def claim_name(bus, name, on_owned):
    """Queue for ``name`` and call ``on_owned`` once this connection owns it.

    Queueing rather than failing lets a restarted service take over the name
    even if the daemon has not yet noticed that the previous owner is gone.
    """
    def acquired(acquired_name):
        if acquired_name == name:
            on_owned()

    bus.add_signal_receiver(acquired, signal_name="NameAcquired",
                            dbus_interface="org.freedesktop.DBus",
                            path="/org/freedesktop/DBus")
    if bus.request_name(name) == dbus.bus.REQUEST_NAME_REPLY_IN_QUEUE:
        logging.warning("%s is owned by %s; waiting in the queue", name, bus.get_name_owner(name))


def serve(bus, name):
    """Serves until SIGTERM or SIGINT; prints READY once ``name`` is owned."""
    loop = GLib.MainLoop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, signum, loop.quit)
    claim_name(bus, name, lambda: print("READY", flush=True))
    loop.run()
    return 0
