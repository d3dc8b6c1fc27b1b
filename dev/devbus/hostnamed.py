"""The machine's own systemd-hostnamed, serving on a private system bus.

hostnamed serves on whichever system bus DBUS_SYSTEM_BUS_ADDRESS names.  It
prints nothing when ready, so the wait is for its name on that bus; it quits
by itself after some idle time (``running()`` tells).
"""

import os
import subprocess

from .processes import ChildProcess, wait_until

HOSTNAMED = "/usr/lib/systemd/systemd-hostnamed"
HOSTNAME_NAME = "org.freedesktop.hostname1"
HOSTNAME_PATH = "/org/freedesktop/hostname1"


def _owned_on_system_bus(name):
    # Imported only when asked: the binding's SystemBus() reads the address
    # once, which must be the private bus's by then.
    import dbus
    return bool(dbus.SystemBus().name_has_owner(name))


class Hostnamed(ChildProcess):
    """One systemd-hostnamed process; ``start()`` returns once it owns its name."""

    def __init__(self, timeout=10.0):
        self.timeout = timeout

    def start(self):
        if not os.access(HOSTNAMED, os.X_OK):
            raise RuntimeError("%s is missing (Debian package systemd)" % HOSTNAMED)
        if not os.environ.get("DBUS_SYSTEM_BUS_ADDRESS"):
            raise RuntimeError("refusing to start systemd-hostnamed on the machine's own bus")
        self.stop()
        self.spawn([HOSTNAMED], stdout=subprocess.DEVNULL)
        up = wait_until(lambda: self.process.poll() is not None
                        or _owned_on_system_bus(HOSTNAME_NAME), self.timeout, interval=0.05)
        if not up or self.process.poll() is not None:
            error = self.stderr_text
            self.stop()
            raise RuntimeError("systemd-hostnamed did not come up: %s" % (error or "(no output)"))
        return self
