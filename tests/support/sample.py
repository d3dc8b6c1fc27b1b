"""How tests start the sample service (services/sample_service.py)."""

import os

from support.buses import Service

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "services", "sample_service.py")
DEFAULT_PATH = "/org/orlith/Sample"
DEFAULT_INTERFACE = "org.orlith.Sample"
UPGRADE_INTERFACE = "com.devud.systemupgrade.interface"


class SampleService(Service):
    """A sample service process; remembers where it is so tests can address it."""

    def __init__(self, bus, name, path=DEFAULT_PATH, interface=DEFAULT_INTERFACE,
                 token="sample", upgrade_versions=None, ready_timeout=10.0):
        argv = [SCRIPT, "--bus", bus, "--name", name, "--path", path,
                "--interface", interface, "--token", token]
        if upgrade_versions is not None:
            argv += ["--upgrade-versions", *upgrade_versions]
        super().__init__(argv, ready_timeout=ready_timeout)
        self.bus, self.name, self.path, self.interface = bus, name, path, interface
        self.token = token
