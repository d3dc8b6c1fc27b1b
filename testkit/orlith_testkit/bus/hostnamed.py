"""The machine's own systemd-hostnamed, serving on a private system bus.

hostnamed serves on whichever system bus DBUS_SYSTEM_BUS_ADDRESS names, and
as root it would change the machine's host name (sethostname) and its files
(/etc/hostname, /etc/machine-info) when asked.  So it is held twice:

- As root it runs jailed (hostnamed_jail.sh): in mount and UTS namespaces of
  its own, with /etc overlaid by a scratch layer; without the namespaces it
  does not start at all.  Not as root it cannot change either.
- The private system bus (buses.py) refuses its setters: SETTER_POLICY.

It prints nothing when ready, so the wait is for its name on that bus; it
quits by itself after 30 s idle (``running()`` tells, ``keep_available()``
keeps it serving).
"""

import os
import shutil
import subprocess
import tempfile

from ..errors import KitError
from .processes import ChildProcess, wait_until

HOSTNAMED = "/usr/lib/systemd/systemd-hostnamed"
HOSTNAME_NAME = "org.freedesktop.hostname1"
HOSTNAME_PATH = "/org/freedesktop/hostname1"
HOSTNAME_INTERFACE = HOSTNAME_NAME
UNSHARE = shutil.which("unshare") or "/usr/bin/unshare"
JAIL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hostnamed_jail.sh")

# hostnamed's members that only read; every other member of its interface
# (SetHostname, SetStaticHostname, SetPrettyHostname, ..., and any a later
# systemd adds) is refused, and so is setting a property.  A deny rule with
# an interface also matches a call that names no interface.
READ_ONLY_MEMBERS = ("Describe", "GetProductUUID", "GetHardwareSerial")
SETTER_POLICY = "\n".join(
    ['    <deny send_destination="{0}" send_interface="{0}"/>'.format(HOSTNAME_NAME)]
    + ['    <allow send_destination="{0}" send_interface="{0}" send_member="{1}"/>'
       .format(HOSTNAME_NAME, member) for member in READ_ONLY_MEMBERS]
    + ['    <deny send_destination="{0}" send_interface="org.freedesktop.DBus.Properties"'
       ' send_member="Set"/>'.format(HOSTNAME_NAME)])

KEEP_ALIVE_TIMEOUT = 2.0

# unshare's words when it cannot make the jail's mount namespace private,
# which is so in a chroot whose / is no mount point.
PROPAGATION_FAILED = "cannot change root filesystem propagation"
NOT_A_MOUNT_POINT = (
    "\n(the jail's mount namespace needs / to be a mount point; in a chroot it is one only when"
    " the root folder is mounted onto itself before entering it: mount --bind ROOT ROOT)")


def _system_bus():
    """A connection of our own to the bus DBUS_SYSTEM_BUS_ADDRESS names: the
    binding's shared SystemBus() may belong to another bus by now."""
    import dbus.bus
    return dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])


class Hostnamed(ChildProcess):
    """One systemd-hostnamed process; ``start()`` returns once it owns its name."""

    bus, name, path, interface = "system", HOSTNAME_NAME, HOSTNAME_PATH, HOSTNAME_INTERFACE

    def __init__(self, timeout=10.0):
        self.timeout = timeout
        self._scratch = None
        self._bus = None

    @property
    def jailed(self):
        return os.geteuid() == 0

    def command(self):
        if not self.jailed:
            return [HOSTNAMED]
        return [UNSHARE, "--mount", "--uts", "--propagation", "private", "--",
                "/bin/sh", JAIL, self._scratch, HOSTNAMED]

    def start(self):
        if not os.access(HOSTNAMED, os.X_OK):
            raise KitError("%s is missing: install Debian's systemd (apt-get install systemd)" % HOSTNAMED)
        if self.jailed and not os.access(UNSHARE, os.X_OK):
            raise KitError("%s is missing, which jails hostnamed: install Debian's util-linux" % UNSHARE)
        if not os.environ.get("DBUS_SYSTEM_BUS_ADDRESS"):
            raise KitError("refusing to start systemd-hostnamed on the machine's own bus: it needs the "
                           "private buses (the fixture orlith_buses, or start_buses)")
        self.stop()
        if self.jailed:
            self._scratch = tempfile.mkdtemp(prefix="orlith-hostnamed-")
        self.spawn(self.command(), stdout=subprocess.DEVNULL)
        bus = _system_bus()
        try:
            up = wait_until(lambda: self.process.poll() is not None
                            or bool(bus.name_has_owner(HOSTNAME_NAME)), self.timeout, interval=0.05)
        finally:
            bus.close()
        if not up or self.process.poll() is not None:
            error = self.stderr_text
            self.stop()
            if self.jailed and PROPAGATION_FAILED in error:
                error += NOT_A_MOUNT_POINT
            raise RuntimeError("systemd-hostnamed did not come up: %s" % (error or "(no output)"))
        return self

    def keep_available(self):
        """For an owner that lives longer than hostnamed's 30 s of idleness
        (the sandbox), every few seconds: a call resets hostnamed's idle
        timer, so the same process goes on serving and proxies bound to it
        stay good; one that is gone anyway is started again."""
        if self.running():
            try:
                if self._bus is None:
                    self._bus = _system_bus()
                self._bus.call_blocking(HOSTNAME_NAME, HOSTNAME_PATH, "org.freedesktop.DBus.Peer",
                                        "Ping", "", (), timeout=KEEP_ALIVE_TIMEOUT)
                return
            except Exception:  # quitting, or gone: started again below
                pass
        self.start()

    def stop(self):
        if self._bus is not None:
            self._bus.close()
            self._bus = None
        self.end_process()
        if self._scratch is not None:
            shutil.rmtree(self._scratch, ignore_errors=True)
            self._scratch = None
