"""Private D-Bus daemons and service processes for the real-bus tests.

Every process started here belongs to the object that started it, and its
``stop()`` (also run on leaving the ``with`` block) ends it.  Nothing here
ever connects to the machine's own buses.
"""

import ctypes
import os
import selectors
import signal
import shutil
import subprocess
import tempfile
import time

DBUS_DAEMON = shutil.which("dbus-daemon") or "/usr/bin/dbus-daemon"

# Services run on the build machine's own interpreter even when the tests run
# under an emulated one, so the path is absolute and never sys.executable.
SERVICE_PYTHON = os.environ.get("ORLITH_SERVICE_PYTHON", "/usr/bin/python3")

ADDRESS_VARIABLES = {"system": "DBUS_SYSTEM_BUS_ADDRESS",
                     "session": "DBUS_SESSION_BUS_ADDRESS"}

_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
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
  </policy>
</busconfig>
"""


def _die_with_parent():
    # Runs in the child before exec: if the test run itself is killed, the
    # kernel ends the daemons and services too instead of leaving them behind.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _stop_process(process, grace=1.0):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def _read_lines(stream, count, timeout):
    """Read ``count`` lines from a pipe, or fewer if the process exits or the
    time runs out; never blocks past ``timeout``."""
    deadline = time.monotonic() + timeout
    lines, buffer = [], b""
    fd = stream.fileno()
    with selectors.DefaultSelector() as selector:
        selector.register(fd, selectors.EVENT_READ)
        while len(lines) < count:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not selector.select(remaining):
                break
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            buffer += chunk
            *complete, buffer = buffer.split(b"\n")
            lines.extend(line.decode(errors="replace") for line in complete)
    return lines


def _read_all(file):
    file.seek(0)
    return file.read().decode(errors="replace").strip()


class PrivateBus:
    """One dbus-daemon of ``kind`` "system" or "session", with a permissive
    configuration, listening on a socket in a temporary directory."""

    def __init__(self, kind, start_timeout=10.0):
        if kind not in ADDRESS_VARIABLES:
            raise ValueError("bus kind must be 'system' or 'session', not %r" % (kind,))
        self.kind = kind
        self.start_timeout = start_timeout
        self.address = None
        self.pid = None
        self._dir = None
        self._process = None

    @property
    def variable(self):
        return ADDRESS_VARIABLES[self.kind]

    def start(self):
        self._dir = tempfile.mkdtemp(prefix="orlith-%s-bus-" % self.kind)
        config = os.path.join(self._dir, "bus.conf")
        with open(config, "w") as f:
            f.write(_CONFIG.format(kind=self.kind, socket=os.path.join(self._dir, "socket")))
        self._stderr = tempfile.TemporaryFile(dir=self._dir)
        self._process = subprocess.Popen(
            [DBUS_DAEMON, "--config-file=" + config, "--nofork",
             "--print-address=1", "--print-pid=1"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self._stderr,
            preexec_fn=_die_with_parent)
        # The daemon prints both lines only once it listens, so reading them
        # is the wait for readiness.
        lines = _read_lines(self._process.stdout, 2, self.start_timeout)
        if len(lines) < 2:
            _stop_process(self._process)
            error = _read_all(self._stderr) or "(no output)"
            self.stop()
            raise RuntimeError("dbus-daemon (%s) did not start: %s" % (self.kind, error))
        self.address, self.pid = lines[0].strip(), int(lines[1])
        return self

    def stop(self):
        if self._process is not None:
            _stop_process(self._process)
            self._process.stdout.close()
            self._stderr.close()
            self._process = None
        if self._dir is not None:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc_info):
        self.stop()


class ServiceError(RuntimeError):
    pass


class Service:
    """A native service process that prints READY once it serves.

    ``argv`` is the script and its arguments; the interpreter is
    SERVICE_PYTHON.  The environment is ours plus ``env_overrides`` and must
    name both private buses.  ``restart()`` stops the process and starts the
    same command again, e.g. to give a well-known name a new owner.
    """

    def __init__(self, argv, env_overrides=None, ready_timeout=10.0):
        self.argv = [SERVICE_PYTHON, *argv]
        self.env_overrides = dict(env_overrides or {})
        self.ready_timeout = ready_timeout
        self.process = None
        self._stderr = None

    @property
    def pid(self):
        return self.process.pid if self.process else None

    def _environment(self):
        env = dict(os.environ)
        # Set for an emulated test interpreter, wrong for the native one.
        env.pop("PYTHONHOME", None)
        env.pop("PYTHONPATH", None)
        env.update(self.env_overrides)
        missing = [v for v in ADDRESS_VARIABLES.values() if not env.get(v)]
        if missing:
            raise ServiceError("refusing to start %s without %s: it would reach the "
                               "machine's own buses" % (self.argv[1], ", ".join(missing)))
        return env

    def start(self):
        if self.process is not None:
            raise ServiceError("%s is already running" % self.argv[1])
        env = self._environment()
        if self._stderr is not None:
            self._stderr.close()
        self._stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen(self.argv, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=self._stderr,
                                        preexec_fn=_die_with_parent)
        lines = _read_lines(self.process.stdout, 1, self.ready_timeout)
        if lines != ["READY"]:
            state = ("exited with %s" % self.process.poll() if self.process.poll() is not None
                     else "gave no READY within %.1f s" % self.ready_timeout)
            self.stop()
            raise ServiceError("%s %s; stdout %r; stderr:\n%s"
                               % (" ".join(self.argv[1:]), state, lines, self.stderr_text))
        return self

    @property
    def stderr_text(self):
        """What the current or last run wrote on stderr."""
        return _read_all(self._stderr) if self._stderr is not None else ""

    def stop(self):
        if self.process is None:
            return
        _stop_process(self.process)
        self.process.stdout.close()
        self.process = None

    def restart(self):
        self.stop()
        return self.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.stop()


def spawn_service(argv, env_overrides=None, ready_timeout=10.0):
    """Start ``argv`` as a Service and return it once it printed READY."""
    return Service(argv, env_overrides, ready_timeout).start()
