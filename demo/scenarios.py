"""The agent's calls, one group per section of the transcript."""

from orlith_testkit.bus.hostnamed import HOSTNAME_NAME
from orlith_testkit.bus.stack import DESKTOP, IFACE, PATH, POLICY, UPGRADE_REPLY
from transcript import ANY, EITHER, shown

MISSING = "org.orlith.demo.Absent"     # owned by nobody on either bus


def policy_calls(t, broker, policy):
    t.section("Policy service %s on the system bus: direct calls" % POLICY)
    proxy = t.call("broker.get_object", broker.get_object, POLICY, PATH)
    t.call("broker.rules[%r].get_object" % POLICY, broker.rules[POLICY].get_object, PATH)
    t.note("the same proxy object: %s; broker.rules = %s"
           % (broker.rules[POLICY].get_object(PATH) is proxy, shown(broker.rules)))
    t.call("broker.invoke", broker.invoke, POLICY, PATH, "Echo", IFACE, "hello", expect="hello")
    t.call("broker.set_status", broker.set_status, POLICY, PATH, IFACE, "enforcing",
           expect="policy:enforcing")
    t.call("broker.get_status", broker.get_status, POLICY, PATH, IFACE, expect="policy:enforcing")
    t.call("broker.try_set_status", broker.try_set_status, POLICY, PATH, IFACE, "permissive",
           expect="policy:permissive")
    t.call("broker.try_get_status", broker.try_get_status, POLICY, PATH, IFACE,
           expect="policy:permissive")

    t.section("Multi-argument calls, and the reconnect after a restart of the service")
    join = (POLICY, PATH, "Join", IFACE)
    t.call("broker.invoke_multi_parameters", broker.invoke_multi_parameters,
           *join, ["a", "b", "c"], expect="policy:a|b|c")
    t.call("broker.invoke_multi_parameters", broker.invoke_multi_parameters,
           *join, ["d", "e", "f"], echo=False, expect="policy:d|e|f")
    t.note("restarting the policy service: its name gets a new owner, the cached proxy goes stale")
    policy.restart(token="policy-2")
    import dbus
    t.call("broker.invoke", broker.invoke, POLICY, PATH, "Echo", IFACE, "hello",
           raises=dbus.exceptions.DBusException)
    t.call("broker.try_get_status", broker.try_get_status, POLICY, PATH, IFACE, expect=-1)
    t.note("every direct call through the stale proxy fails so, until a multi-argument call reconnects:")
    t.call("broker.invoke_multi_parameters", broker.invoke_multi_parameters,
           *join, ["a", "b", "c"], expect="policy-2:a|b|c")
    t.call("broker.invoke", broker.invoke, POLICY, PATH, "Echo", IFACE, "hello", expect="hello")
    t.call("broker.try_invoke_multi_parameters", broker.try_invoke_multi_parameters,
           *join, ["g", "h", "i"], expect="policy-2:g|h|i")
    t.call("broker.try_invoke_multi_parameters_throws_exception",
           broker.try_invoke_multi_parameters_throws_exception,
           *join, ("x", "y", "z"), expect="policy-2:x|y|z")
    t.note("restarting it again; this time the caller drops the stale entry itself")
    policy.restart(token="policy-3")
    t.call("broker.rules.pop", broker.rules.pop, POLICY)
    t.call("broker.get_status", broker.get_status, POLICY, PATH, IFACE, expect="policy-3:idle")
    t.note("a remote error is retried once too, then reported")
    t.call("broker.try_invoke_multi_parameters", broker.try_invoke_multi_parameters,
           POLICY, PATH, "Fail", IFACE, ["boom"], expect=-1)


def relay_calls(t, broker):
    t.section("Calls for %s on the session bus, relayed by the policy responder" % DESKTOP)
    t.call("broker.invoke", broker.invoke, DESKTOP, PATH, "SetStatus", IFACE, "locked",
           is_session_bus=True, expect="desktop:locked")
    t.call("broker.invoke_multi_parameters", broker.invoke_multi_parameters,
           DESKTOP, PATH, "Join", IFACE, ["x", "y", "z"], is_session_bus=True,
           expect="desktop:x|y|z")
    t.note("broker.rules is untouched by relays: %s" % shown(broker.rules))


def selection_calls(t, broker):
    t.section("Choosing between a primary and an alternative object")
    t.call("broker.select_object", broker.select_object,
           MISSING, PATH, "GetStatus", IFACE, POLICY, PATH, "GetStatus", IFACE,
           expect=(POLICY, PATH, "GetStatus", IFACE))
    t.call("broker.select_object_and_parameters", broker.select_object_and_parameters,
           DESKTOP, PATH, "Join", IFACE, ["a", "b", "c"],
           MISSING, PATH, "Join", IFACE, ["a"], is_session_bus=True,
           expect=(DESKTOP, PATH, "Join", IFACE, ["a", "b", "c"]))
    t.note("both bus names are now in broker.cache = %s" % shown(sorted(broker.cache)))
    t.call("broker.select_object", broker.select_object,
           MISSING, "/elsewhere", "GetStatus", IFACE, POLICY, "/elsewhere", "GetStatus", IFACE,
           expect=(POLICY, "/elsewhere", "GetStatus", IFACE))
    t.call("broker.select_object", broker.select_object,
           MISSING, PATH, "GetStatus", IFACE, MISSING + "2", PATH, "GetStatus", IFACE,
           expect=(None, None, None, None))


def missing_service_calls(t, broker):
    t.section("try_ variants against %s, which nobody owns" % MISSING)
    t.call("broker.try_invoke", broker.try_invoke, MISSING, PATH, "Echo", IFACE, "hello", expect=-1)
    t.call("broker.try_invoke", broker.try_invoke, MISSING, PATH, "Echo", IFACE, "hello",
           is_session_bus=True, expect=-1)
    t.call("broker.try_get_status", broker.try_get_status, MISSING, PATH, IFACE, expect=-1)
    t.call("broker.try_set_status", broker.try_set_status, MISSING, PATH, IFACE, "enforcing",
           expect=-1)
    t.call("broker.try_invoke_multi_parameters", broker.try_invoke_multi_parameters,
           MISSING, PATH, "Join", IFACE, ["a", "b", "c"], expect=-1)
    import dbus
    t.call("broker.try_invoke_multi_parameters_throws_exception",
           broker.try_invoke_multi_parameters_throws_exception,
           MISSING, PATH, "Join", IFACE, ["a", "b", "c"], raises=dbus.exceptions.DBusException)


def identity_calls(t, embedded, processes=None, upgrade=None, hostnamed=None):
    t.section("Host identity")
    from orlith.module import sysledger
    if hostnamed is not None and not hostnamed.running():
        t.note("systemd-hostnamed quit while idle; starting it again")
        processes.start("systemd-hostnamed", hostnamed)
    # On a real bus these may fail (no hostnamed there): that is news, not a fault.
    outcome = ANY if embedded else EITHER
    ledger = t.call("Sysledger", sysledger.Sysledger, expect=outcome)
    if ledger is not None:
        t.call("ledger.hostnamed.Get", ledger.hostnamed.Get, HOSTNAME_NAME, "Hostname",
               dbus_interface="org.freedesktop.DBus.Properties", expect=outcome)
        t.note("systemd-hostnamed answering through the proxy that Sysledger holds")
        # Reads the machine's /etc/hostname, which may be missing.
        t.call("ledger.get_hostname", ledger.get_hostname, expect=EITHER)
    else:
        t.note("no Sysledger instance, so no get_hostname")
    if embedded:
        system = UPGRADE_REPLY[0].strip().strip('"').split(".")[0]
        t.note("release code from the stand-in get_distro: %r" % _release_code())
        t.call("get_readable_distro", sysledger.get_readable_distro,
               expect=_readable(system))
        t.call("get_upgrade_version", sysledger.get_upgrade_version, expect=UPGRADE_REPLY[1].strip())
        t.note("stopping the system-upgrade service: the release falls back to /etc/os-release")
        upgrade.stop()
        t.call("get_readable_distro", sysledger.get_readable_distro)
        t.call("get_upgrade_version", sysledger.get_upgrade_version, expect="Unknown")
    else:
        t.call("get_readable_distro", sysledger.get_readable_distro)
        t.call("get_upgrade_version", sysledger.get_upgrade_version)


def _release_code():
    from orlith.module import utils
    return utils.get_distro()


def _readable(system):
    code = _release_code()
    return {"v101": "V10 SP1 " + system, "v11": "V11 " + system, "v10": "V10"}.get(code, code.strip())
