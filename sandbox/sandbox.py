"""Private buses and services to try the modules in, around a command.

    ./run sandbox [--] [COMMAND [ARG...]]

Starts a private system bus and session bus, the real systemd-hostnamed on
that system bus (jailed, its setters refused, kept running), the stand-in
policy responder and the demo's sample services; prints what runs where and
the environment it sets; then runs COMMAND with that environment (the buses
and PYTHONPATH with the built modules and the framework stand-ins), or, with
no COMMAND, your shell: interactive on a terminal, else reading its commands
from stdin.  When the command ends, or the sandbox gets SIGTERM or SIGHUP
(passed on to the command), it stops everything it started, and whatever
the command left running.  Ctrl-C belongs to the command; a Ctrl-C that
ends it ends the sandbox.  What it prints of its own goes to stderr; that
includes a hint when COMMAND is a Python interpreter that cannot import the
D-Bus binding, naming one that can.

Exit status: the command's (128 + N for its death by signal N); 128 + N
for signal N to the sandbox itself; 1 if the sandbox could not start or
stop everything.

Environment: BUILD_DIR builds elsewhere (default build/);
ORLITH_PYTHON_TREE=DIR uses an existing tree of built modules instead of
building; ORLITH_DISTRO is the release code the stand-in get_distro() gives.
"""

import argparse
import os
import shlex
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "testkit"))

from orlith_testkit.bus.buses import start_buses  # noqa: E402
from orlith_testkit.bus.processes import ProcessGroup  # noqa: E402
from orlith_testkit.bus.stack import start_services  # noqa: E402

import banner  # noqa: E402
import command as commands  # noqa: E402
from signals import Signals, Stopped  # noqa: E402


def say(text=""):
    try:
        print(text, file=sys.stderr, flush=True)
    except OSError:  # a terminal that hung up: the stop goes on regardless
        pass


def drop_unwritten_output():
    """After a hang-up the terminal takes nothing more, and what is left in
    a buffer would fail the interpreter's flush at exit, which then turns
    any exit status into 120: such a stream is pointed at /dev/null, where
    the rest goes.  Without PYTHONUNBUFFERED stderr keeps that rest."""
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except OSError:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, stream.fileno())
            os.close(devnull)


def parse_args(argv):
    doc = __doc__.split("\n\n")
    parser = argparse.ArgumentParser(
        prog="./run sandbox", usage="%(prog)s [--] [COMMAND [ARG...]]",
        description="\n\n".join(doc[:1] + doc[2:]),
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", nargs=argparse.REMAINDER, metavar="COMMAND",
                        help="what to run inside (default: your shell)")
    args = parser.parse_args(argv)
    if args.command[:1] == ["--"]:
        args.command = args.command[1:]
    return args


def run(args, signals, processes):
    tree = os.environ.get("ORLITH_PYTHON_TREE")
    if not tree:
        raise RuntimeError("ORLITH_PYTHON_TREE names no tree of built modules (./run sandbox sets it)")
    commands.become_subreaper()
    buses = start_buses(processes)
    services = start_services(processes)
    env = commands.environment(buses, tree)
    shell = commands.Shell()
    if args.command:
        argv, text = args.command, shlex.join(args.command)
    else:
        interactive = sys.stdin.isatty()
        argv = shell.argv(interactive)
        text = ("an interactive shell (%s); leave it to stop the sandbox" % shell.path if interactive
                else "%s, reading its commands from stdin" % shell.path)
    lacking = commands.lacks_binding(argv, env)
    for line in banner.lines(buses, services, env, commands.framework(argv, env), text):
        say(line)
    if lacking:
        say("sandbox: %s is %s, which has no D-Bus binding (%s): the modules cannot be imported there;"
            % (argv[0], lacking[0], lacking[1]))
        say("sandbox: %s has it: ./run sandbox %s" % (sys.executable, shlex.join([sys.executable, *argv[1:]])))
    try:
        try:
            command = commands.start(argv, env)
        except OSError as exc:  # as a shell reports it: 127 not found, 126 not runnable
            say("sandbox: %s: %s" % (argv[0], exc.strerror))
            return 127 if isinstance(exc, FileNotFoundError) else 126
        signals.running(command)
        status = commands.wait(command, signals, services.hostnamed)
    finally:
        shell.cleanup()
    return status


def stop(processes):
    """Ends what the command left, then everything the sandbox started;
    whether nothing is left."""
    say()
    say("== stopping the sandbox")
    ours = {pid for _, thing, pid in processes.entries for pid in (pid, thing.pid) if pid}
    strays = commands.end_leftovers(ours)
    if strays:
        say("   ended %d process(es) the command left running: %s"
            % (len(strays), " ".join(map(str, strays))))
    pids, left = processes.stop_all()
    if left:
        say("   !! still running after stop: %s" % " ".join(map(str, left)))
    else:
        say("   stopped all %d processes the sandbox started" % len(pids))
    return not left


def main(argv=None):
    args = parse_args(argv)
    signals = Signals()
    processes = ProcessGroup(lambda label, pid: say("   started %-34s pid %s" % (label, pid)))
    status = 1
    try:
        status = run(args, signals, processes)
    except Stopped:
        pass
    except Exception as exc:  # reported after the cleanup
        say("sandbox: %s: %s" % (type(exc).__name__, " ".join(str(exc).split())))
    finally:
        signals.stopping()
        clean = stop(processes)
    if signals.stop_signal is not None:
        say("   (stopped by %s)" % Stopped(signals.stop_signal))
        status = 128 + signals.stop_signal
    elif not clean:
        status = 1
    drop_unwritten_output()
    return status


if __name__ == "__main__":
    sys.exit(main())
