"""The whole private set the demo and the sandbox run against: a system and a session bus,
the real systemd-hostnamed on that system bus, the stand-in policy
responder, a sample policy service, a session-bus service and a
system-upgrade service.

Everything is started into a ProcessGroup, which stops it in reverse order.
The buses come first and on their own (buses.start_buses), so that a
caller can show their addresses before anything connects.
"""

import collections

from .hostnamed import Hostnamed
from .responder import Responder
from .declared import DeclaredService

POLICY = "org.orlith.demo.Policy"      # sample policy service, system bus
DESKTOP = "org.orlith.demo.Desktop"    # sample service, session bus
PATH = "/org/orlith/Sample"
IFACE = "org.orlith.Sample"
UPGRADE_NAME = "com.devud.systemupgrade"
UPGRADE_PATH = "/com/devud/systemupgrade"
# What the sample system-upgrade service replies: (system version, upgrade version).
UPGRADE_REPLY = ('"2403.01"', " 2024.06.01 ")

Services = collections.namedtuple("Services", "hostnamed responder policy desktop upgrade")


def start_services(group):
    """Every service of the set, on the buses that start_buses started."""
    return Services(
        hostnamed=group.start("systemd-hostnamed", Hostnamed()),
        responder=group.start("policy responder (stand-in)", Responder()),
        policy=group.start("sample policy service",
                           DeclaredService("system", POLICY, path=PATH, interface=IFACE, token="policy")),
        desktop=group.start("sample session-bus service",
                            DeclaredService("session", DESKTOP, path=PATH, interface=IFACE, token="desktop")),
        upgrade=group.start("sample system-upgrade service",
                            DeclaredService("system", UPGRADE_NAME, path=UPGRADE_PATH, interface=IFACE,
                                            token="upgrade", upgrade_versions=UPGRADE_REPLY)),
    )
