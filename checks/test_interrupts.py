"""A Ctrl-C during a call waits for the call: the binding blocks in it with
the interpreter's lock released, so the interrupt reaches the caller only
when the call returns, at the reply or one timeout after the signal; a
multi-argument call interrupted in its first attempt is not retried.

Each case is a process of its own, which gets SIGINT as from a terminal
while it waits on a member that takes longer than the timeout to reply.
"""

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
    print("calling", flush=True)
    try:
        %s
        print("returned")
    except KeyboardInterrupt:
        print("interrupted", time.monotonic())
    print(json.dumps([r.getMessage() for r in records]))
    """)


@pytest.mark.parametrize("call", sorted(CALLS))
def test_ctrl_c_waits_for_the_call(orlith_buses, orlith_service, call):
    sleeper = orlith_service("org.orlith.Sleeper", token="sleeper")
    caller = subprocess.Popen([SUITE_PYTHON, "-c", CALLER % CALLS[call], sleeper.name, sleeper.path,
                               sleeper.interface], env=module_environment(), stdout=subprocess.PIPE,
                              universal_newlines=True, preexec_fn=as_from_a_terminal)
    try:
        assert caller.stdout.readline() == "calling\n"
        time.sleep(0.5)
        caller.send_signal(signal.SIGINT)
        sent = time.monotonic()
        out, _ = caller.communicate(timeout=4 * TIMEOUT)
    finally:
        if caller.poll() is None:
            caller.kill()
            caller.wait()

    outcome, messages = out.splitlines()
    assert outcome.startswith("interrupted ")
    # Not at once: the call's own wait ran its course after the signal.
    assert float(outcome.split()[1]) - sent >= TIMEOUT - 0.5
    # One attempt only: one heading, no reconnect warning, no second attempt.
    messages = json.loads(messages)
    assert [m for m in messages if m.startswith("INVOKE POLICY ") or "EXPIRED" in m] == \
        ["INVOKE POLICY SYSTEM BUS b:%s, p:%s, m:Sleep, i:%s" % (sleeper.name, sleeper.path, sleeper.interface)]
