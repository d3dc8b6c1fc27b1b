"""The sample service (dev/services/sample_service.py) as a process."""

import os

from .service import Service

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                      "services", "sample_service.py")
DEFAULT_PATH = "/org/orlith/Sample"
DEFAULT_INTERFACE = "org.orlith.Sample"


class SampleService(Service):
    """A sample service process; remembers where it is so callers can address it."""

    def __init__(self, bus, name, path=DEFAULT_PATH, interface=DEFAULT_INTERFACE,
                 token="sample", upgrade_versions=None, ready_timeout=10.0):
        self.bus, self.name, self.path, self.interface = bus, name, path, interface
        self.token = token
        self.upgrade_versions = upgrade_versions
        super().__init__(self._script_argv(), ready_timeout=ready_timeout)

    def _script_argv(self):
        argv = [SCRIPT, "--bus", self.bus, "--name", self.name, "--path", self.path,
                "--interface", self.interface, "--token", self.token]
        if self.upgrade_versions is not None:
            argv += ["--upgrade-versions", *self.upgrade_versions]
        return argv

    def restart(self, token=None):
        """Give the name a new owner process, with a new token if one is given
        so that replies show which owner answered."""
        if token is not None:
            self.token = token
            self.argv = [self.argv[0], *self._script_argv()]
        return super().restart()
