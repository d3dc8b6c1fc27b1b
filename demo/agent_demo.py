"""Both modules called the way the agent calls them, with a transcript.

    agent_demo.py [--pause SECONDS]                 private buses and services
    agent_demo.py --real-system-bus [--status BUS PATH IFACE]

By default the demo starts a private system bus and session bus, the real
systemd-hostnamed on that system bus, the stand-in policy responder and three
sample services, makes every public call of both modules against them, and
stops everything it started, also when interrupted (SIGINT or SIGTERM).

With --real-system-bus it starts nothing and makes only the calls that are
safe on a real system bus (the one DBUS_SYSTEM_BUS_ADDRESS names, or the
machine's own): host name, readable release, upgrade version, and with
--status the GetStatus call of a service that the user names.

Run it with the built modules, the framework stand-ins and dev/ (devbus) on
PYTHONPATH, as `./run demo` does.  Exit status 0 when it ran to its end (or was interrupted)
and every reply was the expected one, 1 otherwise.
"""

import argparse
import logging
import os
import signal
import sys
import time

from devbus.hostnamed import HOSTNAME_NAME
from devbus.processes import ProcessGroup
from devbus.stack import DESKTOP, IFACE, PATH, POLICY, UPGRADE_REPLY, start_buses, start_services

MISSING = "org.orlith.demo.Absent"     # owned by nobody on either bus

ANY = object()     # expectation: any reply, as long as nothing is raised
EITHER = object()  # expectation: a reply or an exception, both are news


# --- signals -----------------------------------------------------------------

_interrupted = []


def _on_signal(signum, _frame):
    _interrupted.append(signum)
    raise KeyboardInterrupt


def install_signal_handlers():
    # A background job of a script starts with SIGINT ignored, so the handler
    # is set explicitly; SIGTERM takes the same orderly way out.
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, _on_signal)
    # Out of the terminal's process group: Ctrl-C reaches ./run demo, which
    # passes it on, and never the buses and services directly, so they are
    # stopped in order instead of dying under a call.
    try:
        os.setpgid(0, 0)
    except OSError:
        pass


def ignore_signals():
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, signal.SIG_IGN)


# --- transcript ----------------------------------------------------------------

class Collector(logging.Handler):
    """Keeps the records written since the last take(); the demo's own
    configuration of logging, the modules configure none."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append(record)

    def take(self):
        taken, self.records = self.records, []
        return taken


class Raw:
    """Shown as its text, without quotes."""

    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return self.text


def plain(value):
    """The value without the binding's wrapper types, for reading."""
    if hasattr(value, "requested_bus_name") and hasattr(value, "object_path"):
        return Raw("<proxy of %s %s>" % (value.requested_bus_name, value.object_path))
    if type(value).__name__ == "PolicyBus":
        return Raw("<PolicyBus of %s>" % value.bus_name)
    if type(value).__name__ == "Boolean":  # dbus.Boolean is an int, not a bool
        return bool(value)
    for kind in (str, int, float, tuple, list):
        if isinstance(value, kind):
            return kind(map(plain, value)) if kind in (tuple, list) else kind(value)
    if isinstance(value, dict):
        return {plain(k): plain(v) for k, v in value.items()}
    return value


def shown(value, limit=200):
    text = repr(plain(value))
    return text if len(text) <= limit else text[:limit - 3] + "..."


class Transcript:
    def __init__(self, collector, pause=0.0, out=sys.stdout):
        self.collector = collector
        self.pause = pause
        self.out = out
        self.unexpected = 0

    def say(self, text=""):
        print(text, file=self.out, flush=True)

    def section(self, title):
        self.say()
        self.say("== " + title)

    def note(self, text):
        self.say("   -- " + text)

    def call(self, label, function, *args, expect=ANY, raises=None, **kwargs):
        """Print the call, make it, print its reply or exception and the
        records it wrote; compare with the expectation."""
        parts = [repr(a) for a in args] + ["%s=%r" % kv for kv in kwargs.items()]
        self.say("%s(%s)" % (label, ", ".join(parts)))
        self.collector.take()
        result = error = None
        try:
            result = function(*args, **kwargs)
        except Exception as exc:  # an interrupt is not a reply: it ends the demo
            error = exc
        if error is not None:
            self.say("   raised %s: %s" % (type(error).__name__, _one_line(error)))
        else:
            self.say("   -> " + shown(result))
        for record in self.collector.take():
            self.say("   log %-7s %s" % (record.levelname, _record_text(record)))
        self.check(result, error, expect, raises)
        if self.pause:
            time.sleep(self.pause)
        return result

    def check(self, result, error, expect, raises):
        if raises is not None:
            ok = isinstance(error, raises)
            wanted = "an exception " + raises.__name__
        elif expect is EITHER:
            ok = True
        elif error is not None:
            ok, wanted = False, "a reply"
        elif expect is ANY:
            ok = True
        elif callable(expect):
            ok, wanted = bool(expect(plain(result))), "a reply as described in the demo"
        else:
            ok, wanted = plain(result) == expect, repr(expect)
        if not ok:
            self.unexpected += 1
            self.say("   !! UNEXPECTED: wanted %s" % wanted)


def _one_line(exc):
    return " ".join(str(exc).split())


def _record_text(record):
    text = record.getMessage()
    if record.name != "root":
        text = "[%s] %s" % (record.name, text)
    if record.exc_info and record.exc_info[0] is not None:
        text += "  (+ traceback of %s)" % record.exc_info[0].__name__
    return text


# --- the agent's calls ------------------------------------------------------------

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
    t.call("broker.invoke_multi_parameters", broker.invoke_multi_parameters,
           *join, ["a", "b", "c"], expect="policy-2:a|b|c")
    t.call("broker.try_invoke_multi_parameters", broker.try_invoke_multi_parameters,
           *join, ["g", "h", "i"], expect="policy-2:g|h|i")
    t.call("broker.try_invoke_multi_parameters_throws_exception",
           broker.try_invoke_multi_parameters_throws_exception,
           *join, ("x", "y", "z"), expect="policy-2:x|y|z")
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


# --- the two ways to run --------------------------------------------------------------

def run_embedded(t, processes):
    t.section("Starting private buses and services")
    for bus in start_buses(processes):
        t.note("%s=%s" % (bus.variable, bus.address))
    services = start_services(processes)

    from orlith.module.rulebroker.rulebroker import Rulebroker

    t.section("The invoker")
    broker = t.call("Rulebroker", Rulebroker)
    policy_calls(t, broker, services.policy)
    relay_calls(t, broker)
    selection_calls(t, broker)
    missing_service_calls(t, broker)
    identity_calls(t, True, processes, services.upgrade, services.hostnamed)


def run_real_system_bus(t, status):
    address = os.environ.get("DBUS_SYSTEM_BUS_ADDRESS")
    t.section("Read-only calls on the system bus at %s"
              % (address or "the machine's default address"))
    identity_calls(t, False)
    if status:
        from orlith.module.rulebroker.rulebroker import Rulebroker
        t.section("GetStatus of %s %s" % tuple(status[:2]))
        broker = t.call("Rulebroker", Rulebroker, expect=EITHER)
        if broker is not None:
            t.call("broker.try_get_status", broker.try_get_status, *status)


def report_stopped(t, processes):
    """Stops everything the demo started; whether all of it is gone."""
    pids, left = processes.stop_all()
    if left:
        t.say("   !! still running after stop: %s" % left)
    elif processes.entries:
        t.say("   stopped all %d processes the demo started" % len(pids))
    return not left


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--real-system-bus", action="store_true",
                        help="start nothing; read-only calls on the system bus that "
                             "DBUS_SYSTEM_BUS_ADDRESS names, or the machine's own")
    parser.add_argument("--status", nargs=3, metavar=("BUS", "PATH", "IFACE"),
                        help="with --real-system-bus: also call GetStatus of this service")
    parser.add_argument("--pause", type=float, default=0.0, metavar="SECONDS",
                        help="wait this long after each call, to follow along")
    args = parser.parse_args(argv)
    if args.status and not args.real_system_bus:
        parser.error("--status goes with --real-system-bus")
    return args


def main(argv=None):
    args = parse_args(argv)
    install_signal_handlers()
    collector = Collector()
    root = logging.getLogger()
    root.addHandler(collector)
    root.setLevel(logging.DEBUG)
    t = Transcript(collector, args.pause)
    processes = ProcessGroup(lambda label, pid: t.say("   started %-34s pid %s" % (label, pid)))
    failed = False
    try:
        if args.real_system_bus:
            run_real_system_bus(t, args.status)
        else:
            run_embedded(t, processes)
    except BaseException as exc:  # reported below; the cleanup must run first
        failed = exc
    finally:
        ignore_signals()
        if processes.entries:
            t.section("Stopping")
        clean = report_stopped(t, processes)
    if _interrupted:
        t.say("\ninterrupted: stopped early")
        return 0 if clean else 1
    if failed:
        t.say("\nthe demo failed: %s: %s" % (type(failed).__name__, _one_line(failed)))
        return 1
    if t.unexpected:
        t.say("\n%d call(s) did not behave as expected" % t.unexpected)
        return 1
    t.say("\ndone")
    return 0 if clean else 1


if __name__ == "__main__":
    sys.exit(main())
