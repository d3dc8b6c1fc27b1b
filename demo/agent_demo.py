"""Both modules called the way the agent calls them, with a transcript.

    ./run demo [--pause SECONDS]                    private buses and services
    ./run demo --real-system-bus [--status BUS PATH IFACE]

By default the demo starts a private system bus and session bus, the real
systemd-hostnamed on that system bus, the stand-in policy responder and three
sample services, makes every public call of both modules against them, and
stops everything it started, also when interrupted (SIGINT or SIGTERM).  Each
reply is shown as the binding returned it, in its D-Bus types
(dbus.String('hi', variant_level=1)).

With --real-system-bus it starts nothing and makes only the calls that are
safe on a real system bus (the one DBUS_SYSTEM_BUS_ADDRESS names, or the
machine's own): host name, readable release, upgrade version, and with
--status the GetStatus call of a service that the user names.

./run demo builds the modules into BUILD_DIR (default build/) first, or uses
the tree of built modules that ORLITH_PYTHON_TREE names; ORLITH_DISTRO is the
release code that the stand-in get_distro() gives (default v101).  Exit
status 0 when it ran to its end (or was interrupted) and every reply was the
expected one, 1 otherwise.
"""

import argparse
import logging
import os
import signal
import sys

from orlith_testkit.bus.buses import start_buses
from orlith_testkit.bus.processes import ProcessGroup
from orlith_testkit.bus.stack import start_services
from scenarios import identity_calls, missing_service_calls, policy_calls, relay_calls, selection_calls
from transcript import EITHER, Collector, Transcript, one_line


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
    parser = argparse.ArgumentParser(
        prog="./run demo", usage="%(prog)s [--pause SECONDS] [--real-system-bus [--status BUS PATH IFACE]]",
        description="\n\n".join(__doc__.split("\n\n")[:1] + __doc__.split("\n\n")[2:]),
        formatter_class=argparse.RawDescriptionHelpFormatter)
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
        t.say("\nthe demo failed: %s: %s" % (type(failed).__name__, one_line(failed)))
        return 1
    if t.unexpected:
        t.say("\n%d call(s) did not behave as expected" % t.unexpected)
        return 1
    t.say("\ndone")
    return 0 if clean else 1


if __name__ == "__main__":
    sys.exit(main())
