# Type stub of orlith.module.sysledger (a C++ extension module).
#
# At run time `Sysledger` is the value the agent's Singleton returned for the
# class; calling it gives an instance of the class below, so the stub declares
# the class under that name.
from typing import Any

def get_readable_distro() -> str:
    """Release name and system version, e.g. "V10 SP1 2403"; after an
    ordinary exception one error record and "获取系统版本错误"."""

def get_upgrade_version() -> str:
    """Version of the last system upgrade; after an ordinary exception one
    error record and "Unknown"."""

class Sysledger:
    """The host's identity: configuration, system bus, host-name service."""

    config: Any
    system_bus: Any
    hostnamed: Any
    def __init__(self) -> None: ...
    def get_hostname(self) -> str:
        """The content of /etc/hostname without outer whitespace."""
