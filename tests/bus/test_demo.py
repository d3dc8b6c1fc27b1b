"""./run demo end to end, on the built modules under test (no build of its own).

The transcript must hold the sample services' replies and the records the
modules wrote for them; the demo must exit 0, also when interrupted, and leave
none of the processes it started (support/runs.py finds them).
"""

import os
import re
import select
import signal
import socket
import subprocess
import time

import pytest

from orlith_testkit.bus.environment import child_environment
from support.names import UPGRADE_CALL
from support.project import ROOT
from support.runs import (MARK, SUITE_PYTHON, as_from_a_terminal, each_ended, end_run, interpreter_without_binding,
                          left_behind, new_mark, python_tree)

pytestmark = pytest.mark.bus

DEMO = os.path.join(ROOT, "scripts", "demo.sh")
POLICY = "org.orlith.demo.Policy"


class Demo:
    """One run of scripts/demo.sh in a session of its own, like a terminal job."""

    def __init__(self, *args):
        self.mark = new_mark()
        env = child_environment(ORLITH_PYTHON_TREE=python_tree(), ORLITH_PYTHON=SUITE_PYTHON,
                                ORLITH_DISTRO="v101")
        env[MARK] = self.mark
        self.process = subprocess.Popen(["bash", DEMO, *args], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        start_new_session=True, preexec_fn=as_from_a_terminal)
        self.output = b""

    @property
    def text(self):
        return self.output.decode(errors="replace")

    def read_until(self, marker, timeout):
        """Read output until a line starting with ``marker``; False if the demo
        ended or the time ran out first."""
        deadline = time.monotonic() + timeout
        fd = self.process.stdout.fileno()
        while not re.search(b"^" + re.escape(marker.encode()), self.output, re.M):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
                return False
            chunk = os.read(fd, 65536)
            if not chunk:
                return False
            self.output += chunk
        return True

    def finish(self, timeout=120):
        """Read to the end and return the exit status."""
        self.read_until("\0never", timeout)
        return self.process.wait(timeout=10)

    def end(self):
        """After a failure: end the demo and whatever it left running."""
        end_run(self.process, self.mark)


@pytest.fixture
def demo():
    with each_ended(Demo, Demo.end) as start:
        yield start


def calls(transcript):
    """{call line: [reply line and log lines]} for every call in the transcript
    (a call that appears twice keeps its first block)."""
    blocks, current = {}, None
    for line in transcript.splitlines():
        if line and not line.startswith((" ", "==")):
            current = blocks.setdefault(line, []) if line not in blocks else None
        elif current is not None and line.startswith("   ") and not line.startswith("   --"):
            current.append(line.strip())
        else:
            current = None
    return {call: lines for call, lines in blocks.items() if lines}  # not "done" and such


def block_after(transcript, note, call_prefix):
    """The reply and log lines of the first call starting with ``call_prefix``
    after the note line containing ``note``."""
    rest = transcript[transcript.index(note):]
    return next(lines for call, lines in calls(rest).items() if call.startswith(call_prefix))


def test_demo_runs_every_call_against_the_sample_services(demo):
    run = demo()
    status = run.finish()
    out = run.text
    assert status == 0, out
    assert "UNEXPECTED" not in out
    blocks = calls(out)

    def reply(call):
        return blocks[call][0]

    assert reply("broker.get_status('%s', '/org/orlith/Sample', 'org.orlith.Sample')" % POLICY) \
        == "-> dbus.String('policy:enforcing')"
    echo = blocks["broker.invoke('%s', '/org/orlith/Sample', 'Echo', 'org.orlith.Sample', 'hello')" % POLICY]
    assert echo[0] == "-> dbus.String('hello', variant_level=1)"
    assert "log DEBUG   INVOKE POLICY SYSTEM BUS b:%s, p:/org/orlith/Sample, m:Echo, i:org.orlith.Sample" \
        % POLICY in echo[1:]
    # After the restart the same call reaches the new owner through the reconnect.
    restarted = block_after(out, "restarting the policy service", "broker.invoke_multi_parameters(")
    assert restarted[0] == "-> dbus.String('policy-2:a|b|c')"
    assert "log WARNING SYSTEM BUS %s EXPIRED, TRYING TO RECONNECT." % POLICY in restarted
    assert [line for line in restarted if "PARAMETER:" in line] == \
        ["log DEBUG   PARAMETER: ['a', 'b', 'c']"] * 2
    # Until then every direct call through the stale proxy failed; after a
    # second restart the caller's own drop of the entry recovers too.
    stale = block_after(out, "restarting the policy service", "broker.invoke(")
    assert stale[0].startswith("raised DBusException: org.freedesktop.DBus.Error.ServiceUnknown: The name :1.")
    assert block_after(out, "restarting it again", "broker.get_status(")[0] == "-> dbus.String('policy-3:idle')"
    failed = block_after(out, "a remote error is retried", "broker.try_invoke_multi_parameters(")
    assert any(line.startswith("log ERROR") and line.endswith("Fail called on policy-3 with 'boom'")
               for line in failed[1:])
    # Relayed through the stand-in responder to the session-bus service.
    assert "-> dbus.String('desktop:x|y|z')" in [lines[0] for lines in blocks.values()]
    fallback = block_after(out, "== Choosing", "broker.select_object(")
    assert fallback[0] == "-> ('%s', '/org/orlith/Sample', 'GetStatus', 'org.orlith.Sample')" % POLICY
    assert any("does not exist. Trying %s, /org/orlith/Sample" % POLICY in line for line in fallback[1:])
    missing = out[out.index("== try_ variants"):out.index("== Host identity")]
    assert [lines[0] for lines in calls(missing).values()] == ["-> -1"] * 5 + [
        "raised DBusException: org.freedesktop.DBus.Error.ServiceUnknown: The name "
        "org.orlith.demo.Absent was not provided by any .service files"]
    assert reply("ledger.hostnamed.Get('org.freedesktop.hostname1', 'Hostname', "
                 "dbus_interface='org.freedesktop.DBus.Properties')") == \
        "-> dbus.String(%r, variant_level=1)" % socket.gethostname()
    assert reply("get_readable_distro()").startswith("-> 'V10 SP1 2403'")
    assert reply("get_upgrade_version()") == "-> '2024.06.01'"
    unknown = block_after(out, "stopping the system-upgrade service", "get_upgrade_version(")
    assert unknown[0] == "-> 'Unknown'"
    assert any(line.startswith("log ERROR") and line.endswith("(+ traceback of TypeError)") for line in unknown[1:])

    assert re.search(r"^   stopped all \d+ processes the demo started$", out, re.M), out
    assert left_behind(run.mark) == []


@pytest.mark.parametrize("how", ["ctrl-c", "sigterm"])
def test_interrupted_demo_stops_everything_and_exits_0(demo, how):
    # Everything is started by the first reply, and the pause after it holds
    # the demo there when the signal comes.
    run = demo("--pause", "30")
    assert run.read_until("   -> ", 60), run.text

    if how == "ctrl-c":  # what a terminal does: SIGINT to the job's process group
        os.killpg(run.process.pid, signal.SIGINT)
    else:
        run.process.send_signal(signal.SIGTERM)
    status = run.finish()

    out = run.text
    assert status == 0, out
    assert "interrupted: stopped early" in out
    assert re.search(r"^   stopped all \d+ processes the demo started$", out, re.M), out
    assert "== Policy service" not in out
    assert left_behind(run.mark) == []


def test_real_system_bus_mode_starts_nothing_and_makes_the_safe_calls(demo, orlith_service):
    # The "real" system bus here is the test session's private one, named by
    # DBUS_SYSTEM_BUS_ADDRESS, never the machine's own.
    assert os.environ["DBUS_SYSTEM_BUS_ADDRESS"]
    named = orlith_service("org.orlith.demo.Named", token="named")
    orlith_service(UPGRADE_CALL[0], path=UPGRADE_CALL[1],
            token="upgrade", upgrade_versions=("2403", "2024.06.01"))

    run = demo("--real-system-bus", "--status", named.name, named.path, named.interface)
    status = run.finish()

    out = run.text
    assert status == 0, out
    assert "started " not in out
    blocks = calls(out)
    assert blocks["broker.try_get_status('org.orlith.demo.Named', '/org/orlith/Sample', "
                  "'org.orlith.Sample')"][0] == "-> dbus.String('named:idle')"
    assert blocks["get_upgrade_version()"][0] == "-> '2024.06.01'"
    assert blocks["get_readable_distro()"][0].startswith("-> 'V10 SP1 2403'")
    assert left_behind(run.mark) == []


def test_orlith_python_without_the_binding_is_named_with_the_one_that_has_it(tmp_path):
    bare = interpreter_without_binding(tmp_path)
    env = child_environment(ORLITH_PYTHON_TREE=python_tree(), ORLITH_PYTHON=bare)

    done = subprocess.run(["bash", DEMO], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=120)

    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.splitlines() == [
        "demo: %s (ORLITH_PYTHON) has no D-Bus binding: ModuleNotFoundError: No module named 'dbus'" % bare,
        "demo: /usr/bin/python3 has it: leave ORLITH_PYTHON unset, or name an interpreter that imports dbus"]
