"""The stand-in policy responder (services/policy_responder.py) as a process."""

import os

from .service import Service

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "services", "policy_responder.py")
# Where the script serves (its NAME, PATH and INTERFACE), without importing it.
NAME = INTERFACE = "com.devud.ridarozeda.rulebroker"
PATH = "/ridarozeda/Responser"


class Responder(Service):
    """The responder on the private system bus; it relays to the session bus."""

    bus, name, path, interface = "system", NAME, PATH, INTERFACE

    def __init__(self, ready_timeout=10.0):
        super().__init__([SCRIPT], ready_timeout=ready_timeout)
