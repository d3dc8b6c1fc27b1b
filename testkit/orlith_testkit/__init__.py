"""A test kit for code that calls orlith.module.rulebroker.rulebroker and
orlith.module.sysledger: a pytest plugin and a small API, at two levels.

    plugin      the fixtures (pytest11 entry point "orlith_testkit.plugin")
    fallback    -p orlith_testkit.fallback: the framework stand-ins from the start of a run
    errors      KitError; DBusError, an error reply as a test declares it
    unit/       the recording fake binding and fresh modules on it, for one test
    bus/        private dbus-daemons, declared services, the stand-in policy
                responder, the jailed systemd-hostnamed
    framework/  the agent's framework where it can be imported, else the
                stand-ins (standins/), behind it and never in front

    from orlith_testkit import DBusError, Member
"""

from .bus.declared import Member
from .errors import DBusError, KitError

__all__ = ["DBusError", "KitError", "Member"]
