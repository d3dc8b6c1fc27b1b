"""Private dbus-daemons: a system bus and a session bus of our own.

Each daemon belongs to the PrivateBus that started it, whose ``stop()``
ends it; private_buses() starts both for a ``with`` block.  Nothing here
ever connects to the machine's own buses.
"""

import collections
import contextlib
import os
import shutil
import tempfile

from ..errors import KitError
from .hostnamed import SETTER_POLICY
from .processes import ChildProcess, ProcessGroup, read_lines, stop_process

DBUS_DAEMON = shutil.which("dbus-daemon") or "/usr/bin/dbus-daemon"
# The first line of every configuration written here: how a service of
# the kit tells a private bus from the machine's own (responder.py).
PRIVATE_MARK = "<!-- orlith_testkit private bus -->"

ADDRESS_VARIABLES = {"system": "DBUS_SYSTEM_BUS_ADDRESS",
                     "session": "DBUS_SESSION_BUS_ADDRESS"}

_CONFIG = PRIVATE_MARK + """
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{kind}</type>
  <keep_umask/>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
    <allow eavesdrop="true"/>
{guard}
  </policy>
</busconfig>
"""

Buses = collections.namedtuple("Buses", "system session")


class PrivateBus(ChildProcess):
    """One dbus-daemon of ``kind`` "system" or "session", with a permissive
    configuration, listening on a socket in a temporary directory.

    A system bus refuses systemd-hostnamed's setters (hostnamed.py), unless
    ``allow_hostname_changes``: only for a test of the jail behind it.
    """

    def __init__(self, kind, start_timeout=10.0, allow_hostname_changes=False):
        if kind not in ADDRESS_VARIABLES:
            raise KitError("bus kind must be 'system' or 'session', not %r" % (kind,))
        self.kind = kind
        self.guarded = kind == "system" and not allow_hostname_changes
        self.start_timeout = start_timeout
        self.address = None
        self._dir = None

    @property
    def variable(self):
        """The environment variable that names a bus of this kind."""
        return ADDRESS_VARIABLES[self.kind]

    def start(self):
        if not os.access(DBUS_DAEMON, os.X_OK):
            raise KitError("%s is missing: install Debian's dbus-daemon (apt-get install dbus-daemon)"
                           % DBUS_DAEMON)
        self._dir = tempfile.mkdtemp(prefix="orlith-%s-bus-" % self.kind)
        config = os.path.join(self._dir, "bus.conf")
        with open(config, "w") as f:
            f.write(_CONFIG.format(kind=self.kind, socket=os.path.join(self._dir, "socket"),
                                   guard=SETTER_POLICY if self.guarded else ""))
        self.spawn([DBUS_DAEMON, "--config-file=" + config, "--nofork",
                    "--print-address=1", "--print-pid=1"])
        # The daemon prints both lines only once it listens, so reading them
        # is the wait for readiness.
        lines = read_lines(self.process.stdout, 2, self.start_timeout)
        if len(lines) < 2:
            stop_process(self.process)
            error = self.stderr_text or "(no output)"
            self.stop()
            raise RuntimeError("dbus-daemon (%s) did not start: %s" % (self.kind, error))
        self.address = lines[0].strip()
        return self

    def stop(self):
        self.end_process()
        if self._dir is not None:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None


def start_buses(group):
    """Both private buses, started into ``group`` (a ProcessGroup, which stops
    them), with this process's address variables pointed at them."""
    system = group.start("private system bus (dbus-daemon)", PrivateBus("system"))
    session = group.start("private session bus (dbus-daemon)", PrivateBus("session"))
    for bus in (system, session):
        os.environ[bus.variable] = bus.address
    return Buses(system, session)


@contextlib.contextmanager
def private_buses():
    """start_buses for a ``with`` block; both daemons stop on leaving it.

    The address variables stay pointed at the stopped daemons afterwards
    rather than being restored: a late connection then fails instead of
    reaching the machine's own bus.
    """
    group = ProcessGroup()
    try:
        yield start_buses(group)
    finally:
        group.stop_all()
