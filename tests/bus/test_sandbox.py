"""./run sandbox end to end, on the built modules under test (no build of
its own): the README's example (example.py, run as "Start here" writes it)
and session inside it, printing what the
README shows, the hint for an interpreter without the binding, the
command's environment and
exit status, systemd-hostnamed kept serving, the machine's host name kept,
and the ways it ends (the command's end, SIGTERM, SIGHUP, Ctrl-C, a
terminal that closes), each leaving nothing running (support/runs.py).
"""

import os
import pty
import re
import select
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from orlith_testkit.bus.environment import SYSTEM_PATH, child_environment
from support import readme
from support.machine import TRIED_NAME, machine_kept, machine_state
from support.names import HOSTNAMED, RESPONDER, UPGRADE_CALL
from support.project import ROOT
from support.runs import (MARK, SUITE_PYTHON, as_from_a_terminal, each_ended, end_marked, end_run,
                          interpreter_without_binding, left_behind, new_mark, python_tree)

pytestmark = pytest.mark.bus

SANDBOX = os.path.join(ROOT, "scripts", "sandbox.sh")
# The sandbox itself runs natively; the commands below that import the
# modules run on the suite's interpreter.
NATIVE_PYTHON = "/usr/bin/python3"
STOPPED_ALL = re.compile(r"^   stopped all \d+ processes the sandbox started$", re.M)


def environment(mark, **extra):
    env = child_environment(ORLITH_PYTHON_TREE=python_tree(), ORLITH_PYTHON=NATIVE_PYTHON,
                            ORLITH_DISTRO="v101", SHELL="/bin/bash")
    env[MARK] = mark
    # The sandbox names its own buses; the suite's must not leak into it
    # (a test may give a PYTHONPATH of the caller's).
    for variable in ("DBUS_SYSTEM_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS", "PYTHONPATH"):
        env.pop(variable, None)
    env.update(extra)
    return env


class Sandbox:
    """One run of scripts/sandbox.sh in a session of its own, with pipes."""

    def __init__(self, *command, stdin=subprocess.DEVNULL, env=None, cwd=None):
        self.mark = new_mark()
        self.process = subprocess.Popen(["bash", SANDBOX, *command], env=environment(self.mark, **(env or {})),
                                        cwd=cwd, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        start_new_session=True, preexec_fn=as_from_a_terminal)
        self.out = self.err = ""

    def wait_for_line(self, text, timeout=60):
        """Reads the command's stdout until a line that is ``text``."""
        fd = self.process.stdout.fileno()
        deadline = time.monotonic() + timeout
        while text not in self.out.splitlines():
            remaining = deadline - time.monotonic()
            assert remaining > 0 and select.select([fd], [], [], remaining)[0], self.out
            chunk = os.read(fd, 65536)
            assert chunk, "the sandbox ended first: %s" % self.out
            self.out += chunk.decode(errors="replace")

    def finish(self, stdin_text=None, timeout=60):
        out, err = self.process.communicate(stdin_text and stdin_text.encode(), timeout=timeout)
        self.out += out.decode(errors="replace")
        self.err += err.decode(errors="replace")
        return self.process.returncode

    def end(self):
        end_run(self.process, self.mark)


@pytest.fixture
def sandbox():
    with each_ended(Sandbox, Sandbox.end) as start:
        yield start


def assert_clean_end(run):
    assert STOPPED_ALL.search(run.err), run.err
    assert left_behind(run.mark) == []


def test_the_readme_example_runs_as_start_here_writes_it_and_prints_what_the_readme_shows(sandbox):
    shown = readme.code_blocks(readme.section("Start here"))[-1].splitlines()

    # ./run sandbox /usr/bin/python3 example.py, in the checkout.
    run = sandbox(SUITE_PYTHON, os.path.basename(readme.EXAMPLE), cwd=os.path.dirname(readme.EXAMPLE))

    assert run.finish() == 0, run.err
    assert "Traceback" not in run.err
    printed = run.out.splitlines()
    # The README's host name is the one it was run on.
    assert printed[:-1] == shown[:-1]
    assert printed[-1] == " ".join([hostname()] + shown[-1].split()[1:])
    assert_clean_end(run)


def hostname():
    with open("/etc/hostname") as f:
        return f.read().strip()


def test_the_readme_session_prints_what_the_readme_shows(sandbox, tmp_path):
    part = readme.section("Trying the modules: `./run sandbox`")
    script = tmp_path / "my_script.py"
    script.write_text(readme.code_blocks(part, "python")[0])
    session = readme.code_blocks(part)[-1]
    shown = session[session.index("== running /usr/bin/python3 my_script.py\n"):session.index("\n\n== stopping")]
    shown = shown.splitlines()[1:]
    record = re.compile(r"^(DEBUG|INFO|WARNING|ERROR|CRITICAL) ")

    run = sandbox(SUITE_PYTHON, str(script))

    assert run.finish() == 0, run.err
    # The script's own stdout, and its records on stderr, each in the README's order.
    assert run.out.splitlines() == [line for line in shown if not record.match(line)]
    written = run.err[run.err.index("\n== running "):run.err.index("\n== stopping")].splitlines()
    assert [line for line in written if record.match(line)] == [line for line in shown if record.match(line)]
    assert_clean_end(run)


def test_the_banner_tells_what_runs_where_and_the_command_gets_it(sandbox):
    probe = "import os; print(os.environ['DBUS_SYSTEM_BUS_ADDRESS']); print(os.environ['PYTHONPATH'])"
    run = sandbox(NATIVE_PYTHON, "-c", probe)

    assert run.finish() == 0, run.err
    system_address, pythonpath = run.out.splitlines()
    assert "DBUS_SYSTEM_BUS_ADDRESS=%s\n" % system_address in run.err
    # The sandbox's kit is the checkout's, whichever kit the suite tests.
    assert pythonpath == "%s:%s" % (os.path.join(ROOT, "testkit", "orlith_testkit", "framework", "startup"),
                                    python_tree())
    assert "D-Bus binding" not in run.err
    for served in ("%s  %s" % HOSTNAMED,
                   "%s  %s" % RESPONDER,
                   "org.orlith.demo.Policy  /org/orlith/Sample",
                   "org.orlith.demo.Desktop  /org/orlith/Sample",
                   "org.orlith.Sample: Count()->u Echo(v)->v Fail(s) GetStatus(b)->s Join(sss)->s",
                   "%s: %s()->ss" % UPGRADE_CALL[2:],
                   "SetHostname(sb)[refused]"):
        assert served in run.err
    assert_clean_end(run)


def test_the_agents_framework_on_the_callers_path_comes_before_the_stand_ins(sandbox, tmp_path):
    # The agent's orlith.lib.singleton alone: the stand-ins fill in the rest.
    (tmp_path / "orlith" / "lib").mkdir(parents=True)
    (tmp_path / "orlith" / "lib" / "singleton.py").write_text("AGENT = True\n\ndef Singleton(cls):\n    return cls\n")
    probe = "import orlith.lib.singleton as s, orlith.module.utils as u; print(hasattr(s, 'AGENT'), hasattr(u, 'AGENT'))"

    run = sandbox(SUITE_PYTHON, "-c", probe, env={"PYTHONPATH": str(tmp_path)})

    assert run.finish() == 0, run.err
    assert run.out == "True False\n"
    # The banner's word for it (an emulated suite's interpreter is no
    # "python3" to the sandbox, which then asks its own).
    assert " gets here: orlith.lib.singleton: agent (%s/orlith/lib/singleton.py); " \
           "orlith.lib.deployment: stand-in; orlith.module.utils: stand-in\n" % tmp_path in run.err
    assert_clean_end(run)


def test_an_interpreter_without_the_binding_is_named_with_the_one_that_has_it(sandbox, tmp_path):
    bare = interpreter_without_binding(tmp_path)

    run = sandbox("python3", "-c", "import dbus", env={"PATH": "%s:%s" % (tmp_path, SYSTEM_PATH)})

    assert run.finish() == 1, run.err
    hint = run.err[run.err.index("== running python3 -c 'import dbus'\n"):].splitlines()[1:3]
    assert hint == ["sandbox: python3 is %s, which has no D-Bus binding (ModuleNotFoundError: No module "
                    "named 'dbus'): the modules cannot be imported there;" % bare,
                    "sandbox: %s has it: ./run sandbox %s -c 'import dbus'" % (NATIVE_PYTHON, NATIVE_PYTHON)]
    assert_clean_end(run)


@pytest.mark.parametrize("command, stdin_text, status, out", [
    (["sh", "-c", "echo $((6 * 7)); exit 3"], None, 3, "42\n"),
    (["--", "sh", "-c", "kill -USR1 $$"], None, 128 + signal.SIGUSR1, ""),
    ([], "echo from stdin $((6 * 7))\nexit 4\n", 4, "from stdin 42\n"),
    (["/nonexistent/command"], None, 127, ""),
], ids=["exit-status", "death-by-signal", "shell-reads-stdin", "not-found"])
def test_the_sandbox_ends_with_its_command(sandbox, command, stdin_text, status, out):
    run = sandbox(*command, stdin=subprocess.PIPE if stdin_text else subprocess.DEVNULL)

    assert run.finish(stdin_text) == status, run.err
    assert run.out == out
    assert_clean_end(run)


def test_hostnamed_that_quits_is_started_again(sandbox, tmp_path):
    # As when it quits after 30 s idle, which the sandbox's calls every
    # 10 s prevent: here it is stopped outright.
    script = tmp_path / "stop_hostnamed.py"
    script.write_text(textwrap.dedent("""\
        import os, signal, time
        import dbus
        bus = dbus.SystemBus()
        daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")

        def owner_pid():
            owner = bus.get_name_owner("org.freedesktop.hostname1")
            return daemon.GetConnectionUnixProcessID(owner, dbus_interface="org.freedesktop.DBus")

        first = owner_pid()
        os.kill(first, signal.SIGTERM)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                if owner_pid() != first:
                    break
            except dbus.exceptions.DBusException:  # not yet owned again
                pass
            time.sleep(0.05)
        from orlith.module.sysledger import Sysledger
        print(owner_pid() != first, Sysledger().hostnamed.bus_name == bus.get_name_owner("org.freedesktop.hostname1"))
        """))

    run = sandbox(SUITE_PYTHON, str(script))

    assert run.finish() == 0, run.err
    assert run.out == "True True\n"
    assert_clean_end(run)


def test_a_name_change_from_inside_is_refused(sandbox):
    attempts = textwrap.dedent("""\
        import dbus
        hostnamed = dbus.SystemBus().get_object("org.freedesktop.hostname1", "/org/freedesktop/hostname1")
        for member in ("SetHostname", "SetStaticHostname"):
            try:
                hostnamed.get_dbus_method(member, "org.freedesktop.hostname1")(%r, False)
                print(member, "went through")
            except dbus.exceptions.DBusException as refused:
                print(member, refused.get_dbus_name())
        """) % TRIED_NAME
    with machine_kept() as before:
        run = sandbox(SUITE_PYTHON, "-c", attempts)
        assert run.finish() == 0, run.err
        assert machine_state() == before
    assert run.out.splitlines() == ["SetHostname org.freedesktop.DBus.Error.AccessDenied",
                                    "SetStaticHostname org.freedesktop.DBus.Error.AccessDenied"]
    assert_clean_end(run)


# A command that leaves a job of its own behind, one that ignores Ctrl-C as
# a background job of a script does, and then waits; both are in place
# before it says "ready".
LEAVES_A_JOB = [NATIVE_PYTHON, "-c", textwrap.dedent("""\
    import signal, subprocess, time
    subprocess.Popen(["sleep", "300"], preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    print("ready", flush=True)
    time.sleep(300)
    """)]


@pytest.mark.parametrize("how, status", [
    ("sigterm", 128 + signal.SIGTERM),
    ("sighup", 128 + signal.SIGHUP),
    ("ctrl-c", 128 + signal.SIGINT),
], ids=["sigterm", "sighup", "ctrl-c"])
def test_a_signal_ends_the_command_and_everything_else(sandbox, how, status):
    run = sandbox(*LEAVES_A_JOB)
    run.wait_for_line("ready")

    if how == "ctrl-c":  # what a terminal does: SIGINT to the job's process group
        os.killpg(run.process.pid, signal.SIGINT)
    else:
        run.process.send_signal(getattr(signal, how.upper()))

    assert run.finish() == status, run.err
    assert re.search(r"^   ended 1 process\(es\) the command left running: \d+$", run.err, re.M), run.err
    assert_clean_end(run)


def test_a_signal_while_starting_stops_what_was_started(sandbox, tmp_path):
    # The first service never comes up (its interpreter only waits), which
    # holds the sandbox in its start, with the buses and hostnamed running.
    reached = tmp_path / "service reached"
    never_ready = tmp_path / "never-ready"
    never_ready.write_text('#!/bin/sh\ntouch "%s"\nexec sleep 60\n' % reached)
    never_ready.chmod(0o755)
    run = sandbox("sh", "-c", "echo the command ran", env={"ORLITH_SERVICE_PYTHON": str(never_ready)})
    deadline = time.monotonic() + 60
    while not reached.exists():
        assert time.monotonic() < deadline and run.process.poll() is None
        time.sleep(0.02)

    run.process.send_signal(signal.SIGTERM)

    assert run.finish() == 128 + signal.SIGTERM, run.err
    assert run.out == "" and "== running" not in run.err
    assert_clean_end(run)


class Terminal:
    """The sandbox on a pseudo-terminal of its own, as a user runs it."""

    def __init__(self, *command):
        self.mark = new_mark()
        env = environment(self.mark, TERM="dumb", PS1="$ ", HOME=os.environ.get("HOME", "/root"))
        self.pid, self.fd = pty.fork()
        if self.pid == 0:  # the child: never returns into pytest
            try:
                as_from_a_terminal()
                os.execvpe("bash", ["bash", SANDBOX, *command], env)
            finally:
                os._exit(127)
        self.screen = ""
        self.status = None

    def expect(self, text, timeout=60):
        deadline = time.monotonic() + timeout
        while text not in self.screen:
            remaining = deadline - time.monotonic()
            assert remaining > 0 and select.select([self.fd], [], [], remaining)[0], self.screen
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:  # the other side is gone
                chunk = b""
            assert chunk, "the terminal closed first: %s" % self.screen
            self.screen += chunk.decode(errors="replace")
        self.screen = self.screen[self.screen.index(text) + len(text):]

    def type(self, text):
        os.write(self.fd, text.encode())

    def wait(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:  # what is left to read, so that nothing blocks on a full terminal
                while select.select([self.fd], [], [], 0)[0] and os.read(self.fd, 65536):
                    pass
            except OSError:
                pass
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
                return self.status
            time.sleep(0.05)
        raise AssertionError("the sandbox did not end")

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except ProcessLookupError:
                pass
        try:
            os.close(self.fd)
        except OSError:
            pass
        end_marked(self.mark)


@pytest.fixture
def terminal():
    with each_ended(Terminal, Terminal.close) as open_one:
        yield open_one


@pytest.mark.skipif(sys.platform != "linux", reason="needs Linux pseudo-terminals")
@pytest.mark.parametrize("ending", ["exit", "terminal-closed"])
def test_ctrl_c_belongs_to_the_interactive_shell(terminal, ending):
    shell = terminal()
    shell.expect("(orlith sandbox) ")
    shell.type("sleep 300\r")
    time.sleep(0.3)
    shell.type("\x03")  # Ctrl-C: ends the sleep, not the shell nor the sandbox
    shell.expect("(orlith sandbox) ")
    shell.type("echo still $((6 * 7))\r")
    shell.expect("still 42")

    if ending == "exit":
        shell.type("exit 5\r")
        assert shell.wait() == 5
    else:
        os.close(shell.fd)  # the window closes: the terminal hangs up
        assert shell.wait() == 128 + signal.SIGHUP
    assert left_behind(shell.mark) == []


def sees_terminals(python):
    """Whether ``python`` finds a terminal on its stdin.  Not so under
    qemu-user 7.2 (Debian 12's) for a C library that asks with TCGETS2
    (glibc 2.42 on, Debian unstable's): qemu does not know that ioctl, so
    isatty() is false and the interpreter shows no prompt."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.execv(python, [python, "-c", "import os, sys; sys.exit(0 if os.isatty(0) else 1)"])
        finally:
            os._exit(127)
    try:
        while select.select([fd], [], [], 60)[0]:
            try:
                if not os.read(fd, 4096):
                    break
            except OSError:  # the child is gone
                break
        return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0
    finally:
        os.close(fd)


def test_ctrl_c_belongs_to_the_python_prompt(terminal):
    if not sees_terminals(SUITE_PYTHON):
        pytest.skip("%s sees no terminal on its stdin (an emulator that lacks the C library's "
                    "terminal ioctl), so it shows no prompt" % SUITE_PYTHON)
    repl = terminal(SUITE_PYTHON, "-q")
    repl.expect(">>> ")
    repl.type("import time; time.sleep(300)\r")
    time.sleep(0.3)
    repl.type("\x03")
    repl.expect("KeyboardInterrupt")
    repl.expect(">>> ")
    repl.type("from orlith.module.rulebroker.rulebroker import Rulebroker\r")
    repl.type("Rulebroker().invoke('org.orlith.demo.Policy', '/org/orlith/Sample', 'Echo', "
              "'org.orlith.Sample', 'hi')\r")
    repl.expect("dbus.String('hi', variant_level=1)")
    repl.type("raise SystemExit(6)\r")
    assert repl.wait() == 6
    assert left_behind(repl.mark) == []
