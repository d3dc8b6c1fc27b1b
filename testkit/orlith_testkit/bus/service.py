"""A service process on the private buses: a Python script that prints
READY once it serves."""

import os

from ..errors import KitError
from .buses import ADDRESS_VARIABLES
from .environment import child_environment
from .processes import ChildProcess, read_lines

# Services run on the build machine's own interpreter even when the tests run
# under an emulated one, so the path is absolute and never sys.executable.
SERVICE_PYTHON = os.environ.get("ORLITH_SERVICE_PYTHON", "/usr/bin/python3")


class ServiceError(RuntimeError):
    """A service that did not come up, with what it wrote."""


class Service(ChildProcess):
    """A native service process that prints READY once it serves.

    ``argv`` is the script and its arguments; the interpreter is
    SERVICE_PYTHON.  The environment must name both private buses.  ``restart()`` stops the process and starts the
    same command again, e.g. to give a well-known name a new owner.  The
    environment is the pass list's (environment.py) plus ``env_overrides``.
    """

    def __init__(self, argv, env_overrides=None, ready_timeout=10.0):
        self.argv = [SERVICE_PYTHON, *argv]
        self.env_overrides = dict(env_overrides or {})
        self.ready_timeout = ready_timeout

    def _environment(self):
        env = child_environment(**self.env_overrides)
        missing = [v for v in ADDRESS_VARIABLES.values() if not env.get(v)]
        if missing:
            raise KitError("refusing to start %s without %s: it would reach the machine's own buses; "
                           "it needs the private buses (the fixture orlith_buses, or start_buses)"
                           % (os.path.basename(self.argv[1]), ", ".join(missing)))
        return env

    def start(self):
        if self.process is not None:
            raise ServiceError("%s is already running" % self.argv[1])
        self.spawn(self.argv, env=self._environment())
        lines = read_lines(self.process.stdout, 1, self.ready_timeout)
        if lines != ["READY"]:
            state = ("exited with %s" % self.process.poll() if self.process.poll() is not None
                     else "gave no READY within %.1f s" % self.ready_timeout)
            self.stop()
            raise ServiceError("%s %s; stdout %r; stderr:\n%s"
                               % (" ".join(self.argv[1:]), state, lines, self.stderr_text))
        return self

    def stop(self):
        # stderr stays readable (stderr_text) until the next start.
        self.end_process(keep_stderr=True)

    def restart(self):
        self.stop()
        return self.start()
