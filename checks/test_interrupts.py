"""A Ctrl-C during a call waits for the call: the binding blocks in it with
the interpreter's lock released, so the interrupt reaches the caller only
when the call returns. A signal starts the binding's wait in progress
afresh with the length it began with: on a quiet connection the interrupt
comes one timeout after the signal; a message that reaches the connection
after the signal ends that wait, and the next one runs to the call's own
deadline. A multi-argument call interrupted in its first attempt is not
retried.

Each case is a process of its own, which gets SIGINT as from a terminal
while it waits on a member that takes longer than the timeout to reply.
"""

import contextlib
import json
import signal
import subprocess
import textwrap
import time

import pytest

from support.runs import SUITE_PYTHON, as_from_a_terminal, module_environment

pytestmark = pytest.mark.bus

TIMEOUT = 5.0  # of a direct call, as documented
CALLS = {
    "invoke": "broker.invoke(NAME, PATH, 'Sleep', IFACE, 60.0)",
    "invoke_multi_parameters": "broker.invoke_multi_parameters(NAME, PATH, 'Sleep', IFACE, [60.0])",
}

CALLER = textwrap.dedent("""\
    import json, logging, sys, time
    from orlith.module.rulebroker.rulebroker import Rulebroker
    records = []
    logging.getLogger().addHandler(type("Keep", (logging.Handler,), {"emit": lambda self, r: records.append(r)})())
    logging.getLogger().setLevel(logging.DEBUG)
    NAME, PATH, IFACE = sys.argv[1:4]
    broker = Rulebroker()
    print("calling", broker.system_bus.get_unique_name(), flush=True)
    try:
        %s
        print("returned")
    except KeyboardInterrupt:
        print("interrupted", time.monotonic())
    print(json.dumps([r.getMessage() for r in records]))
    """)


@contextlib.contextmanager
def caller_process(sleeper, call):
    """The caller, started on `call` of the sleeper: (the process, its
    connection's unique name) once the call is about to be made."""
    caller = subprocess.Popen([SUITE_PYTHON, "-c", CALLER % CALLS[call], sleeper.name, sleeper.path,
                               sleeper.interface], env=module_environment(), stdout=subprocess.PIPE,
                              universal_newlines=True, preexec_fn=as_from_a_terminal)
    try:
        word, unique = caller.stdout.readline().split()
        assert word == "calling"
        yield caller, unique
    finally:
        if caller.poll() is None:
            caller.kill()
            caller.wait()


def interrupted_at(caller):
    out, _ = caller.communicate(timeout=4 * TIMEOUT)
    outcome, messages = out.splitlines()
    assert outcome.startswith("interrupted ")
    return float(outcome.split()[1]), json.loads(messages)


@pytest.mark.parametrize("call", sorted(CALLS))
def test_ctrl_c_waits_for_the_call(orlith_buses, orlith_service, call):
    sleeper = orlith_service("org.orlith.Sleeper", token="sleeper")
    with caller_process(sleeper, call) as (caller, _):
        time.sleep(0.5)
        caller.send_signal(signal.SIGINT)
        sent = time.monotonic()
        at, messages = interrupted_at(caller)

    # Not at once: the call's own wait ran its course after the signal.
    assert at - sent >= TIMEOUT - 0.5
    # One attempt only: one heading, no reconnect warning, no second attempt.
    assert [m for m in messages if m.startswith("INVOKE POLICY ") or "EXPIRED" in m] == \
        ["INVOKE POLICY SYSTEM BUS b:%s, p:%s, m:Sleep, i:%s" % (sleeper.name, sleeper.path, sleeper.interface)]


def test_a_message_after_the_ctrl_c_brings_the_interrupt_back_to_the_calls_deadline(orlith_buses, orlith_service,
                                                                                      real_dbus):
    sleeper = orlith_service("org.orlith.Sleeper", token="sleeper")
    other = real_dbus.bus.BusConnection(orlith_buses.system.address)
    try:
        with caller_process(sleeper, "invoke") as (caller, unique):
            began = time.monotonic()
            time.sleep(2.0)
            caller.send_signal(signal.SIGINT)
            time.sleep(0.5)
            # Any message for the caller's connection will do: a signal sent to it.
            message = real_dbus.lowlevel.SignalMessage("/", "org.orlith.Ping", "Ping")
            message.set_destination(unique)
            other.send_message(message)
            other.flush()
            at, _ = interrupted_at(caller)
    finally:
        other.close()

    # On a quiet connection it would come one timeout after the signal (7 s).
    assert TIMEOUT - 0.5 <= at - began <= TIMEOUT + 1.0
