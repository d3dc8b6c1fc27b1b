"""D-Bus names that the tests and checks share: those the modules use of
their own accord, and the remote object that calls through the fake
binding are made to.

A test that means another name on purpose (a second target, a service on a
real bus) keeps its own beside it.
"""

# The policy responder on the system bus, which relays to the session bus
# and answers whether an object exists there; its bus name is its interface.
RESPONDER_NAME = "com.devud.ridarozeda.rulebroker"
RESPONDER_PATH = "/ridarozeda/Responser"
RESPONDER = (RESPONDER_NAME, RESPONDER_PATH)
RELAY, EXISTS = "middleman", "check_object_exists"

# The bus name whose multi-argument relay waits longer for its reply, and
# how long (seconds, a float).
SEARCH_RESULTS = "com.devud.softwarecenter.getsearchresults"
SEARCH_RESULTS_TIMEOUT = 9.9

# The remote object of the unit tests and the checks: bus name, path,
# member, interface.
B, P, M, I = "org.orlith.Target", "/org/orlith/Target", "Member", "org.orlith.Iface"

# What sysledger asks for: the host-name service's proxy, and the framework's
# call for the upgrade versions.
HOSTNAMED = ("org.freedesktop.hostname1", "/org/freedesktop/hostname1")
UPGRADE_CALL = ("com.devud.systemupgrade", "/com/devud/systemupgrade",
                "com.devud.systemupgrade.interface", "GetSystemUpdateVersion")
