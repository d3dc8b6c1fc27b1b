"""Faults on real buses: services killed, restarted and frozen under a loop of
calls, and the bus daemon itself stopped.

The loops record when each call ran and when the service was down (from
the kill until the restarted process owned the name again), so that every
failure can be held against the outage it met: a failed call must overlap
an outage, a call made while the service is up must succeed, and every
reply must carry the argument of its own call.
"""

import logging
import os
import signal
import subprocess
import threading
import time

import pytest

from support.logs import root_handler
from support.runs import SUITE_PYTHON, module_environment

pytestmark = pytest.mark.bus

CHECKS = os.path.dirname(os.path.abspath(__file__))
ATTEMPT_TIMEOUT = 5.0  # seconds per attempt, as documented
SLACK = 1.5  # what a loaded machine may add to one call


class Outages:
    """The killer's record: (down since, up again) pairs."""

    def __init__(self):
        self.spans = []
        self.done = threading.Event()
        self.error = None

    def met(self, start, end):
        return any(start <= up and end >= down for down, up in self.spans)


def kill_and_restart(service, outages, pauses, restart, signals=(signal.SIGKILL, signal.SIGTERM)):
    """For each pause: let calls run, kill the service with the next signal,
    keep it down for `pause` seconds, start it again.

    Runs on the main thread: a service started from a thread is killed
    when that thread ends (the test kit asks for PR_SET_PDEATHSIG, which
    follows the forking thread, not the process)."""
    try:
        for n, pause in enumerate(pauses):
            time.sleep(0.4)
            down = time.monotonic()
            service.process.send_signal(signals[n % len(signals)])
            service.process.wait(timeout=10)
            time.sleep(pause)
            restart(n + 1)
            outages.spans.append((down, time.monotonic()))
        time.sleep(0.4)
    finally:
        outages.done.set()


def call_loop(outages, make_call, calls):
    """Runs in a thread: calls make_call(i) until the killer is done, adding
    (start, end, outcome, i) to `calls`, outcome the reply or the exception."""
    i = 0
    try:
        while not outages.done.is_set():
            start = time.monotonic()
            try:
                outcome = make_call(i)
            except Exception as error:
                outcome = error
            calls.append((start, time.monotonic(), outcome, i))
            i += 1
    except BaseException as error:  # reported by the test, never lost in the thread
        outages.error = error


def under_faults(service, pauses, restart, make_call):
    outages, calls = Outages(), []
    caller = threading.Thread(target=call_loop, args=(outages, make_call, calls))
    caller.start()
    try:
        kill_and_restart(service, outages, pauses, restart)
    finally:
        caller.join()
    return outages, calls


def judge(calls, outages, reply_for, failure_value=None):
    """Checks every call against the outages; returns (successes, failures)."""
    assert outages.error is None, outages.error
    successes = failures = 0
    replied = []
    for start, end, outcome, i in calls:
        assert end - start <= 2 * ATTEMPT_TIMEOUT + SLACK, "call %d took %.1f s" % (i, end - start)
        failed = isinstance(outcome, Exception) or (failure_value is not None and outcome == failure_value)
        if failed:
            failures += 1
            assert outages.met(start, end), "call %d failed while the service was up: %r" % (i, outcome)
        else:
            successes += 1
            replied.append((start, end))
            assert outcome in reply_for(i), "call %d got %r" % (i, outcome)
    # After every outage the same invoker got replies again, before the next one.
    ends = [down for down, _ in outages.spans[1:]] + [float("inf")]
    for (_, up), next_down in zip(outages.spans, ends):
        assert any(up <= start and end <= next_down for start, end in replied), "no reply after %.3f" % up
    assert failures > 0, "no call met an outage"
    return successes, failures


@pytest.fixture(autouse=True)
def quiet_root():
    """The module's warnings and errors counted, not printed."""
    with root_handler(Counter(), logging.WARNING) as counter:
        yield counter


class Counter(logging.Handler):
    def __init__(self):
        super().__init__()
        self.levels = []

    def emit(self, record):
        self.levels.append(record.levelno)


def test_direct_calls_ride_out_a_service_killed_and_restarted(broker, orlith_service, quiet_root):
    sample = orlith_service("org.orlith.Restarting", token="t0")
    where = (sample.name, sample.path, "Join", sample.interface)
    tokens = ["t0"]

    def restart(n):
        tokens.append("t%d" % n)
        sample.restart(token=tokens[-1])

    def call(i):
        if i % 2:
            return broker.try_invoke_multi_parameters(*where, ["a%d" % i, "b", "c"])
        return broker.invoke_multi_parameters(*where, ["a%d" % i, "b", "c"])

    # Kept down for no time (the retry meets the new owner), a little, and
    # longer than a retry takes.
    outages, calls = under_faults(sample, [0, 0.3, 1.0, 0, 0.6], restart, call)

    successes, failures = judge(calls, outages, lambda i: {"%s:a%d|b|c" % (t, i) for t in tokens}, -1)
    # Recovered by itself: the service is up and the same invoker reaches it.
    assert broker.invoke_multi_parameters(*where, ["last", "b", "c"]) == "%s:last|b|c" % tokens[-1]
    reconnects = quiet_root.levels.count(logging.WARNING)
    print("direct: %d calls, %d replies, %d failures, %d reconnects, %d restarts"
          % (len(calls), successes, failures, reconnects, len(outages.spans)))
    assert len(outages.spans) == 5 and reconnects >= 5


def test_relayed_calls_ride_out_the_responder_killed_and_restarted(broker, responder, orlith_service):
    target = orlith_service("org.orlith.RelayTarget", bus="session", token="r")

    def call(i):
        if i % 2:
            return broker.invoke(target.name, target.path, "Echo", target.interface, "e%d" % i, True)
        return broker.invoke_multi_parameters(target.name, target.path, "Join", target.interface,
                                              ["j%d" % i, "b", "c"], True)

    def reply_for(i):
        return {"e%d" % i} if i % 2 else {"r:j%d|b|c" % i}

    outages, calls = under_faults(responder, [0, 0.5, 0.2], lambda n: responder.restart(), call)

    successes, failures = judge(calls, outages, reply_for)
    assert broker.invoke(target.name, target.path, "Echo", target.interface, "last", True) == "last"
    assert broker.rules == {}
    print("relayed: %d calls, %d replies, %d failures, %d responder restarts"
          % (len(calls), successes, failures, len(outages.spans)))
    assert len(outages.spans) == 3


def timed(function, *args, **kwargs):
    start = time.monotonic()
    try:
        outcome = function(*args, **kwargs)
    except Exception as error:
        outcome = error
    return outcome, time.monotonic() - start


def test_a_frozen_service_costs_one_timeout_per_attempt(broker, orlith_service, quiet_root):
    sample = orlith_service("org.orlith.Frozen", token="f")
    where = (sample.name, sample.path, "Join", sample.interface)
    assert broker.invoke_multi_parameters(*where, ["warm", "b", "c"]) == "f:warm|b|c"
    os.kill(sample.pid, signal.SIGSTOP)
    try:
        outcome, took = timed(broker.invoke_multi_parameters, *where, ["x", "b", "c"], is_retry=True)
        assert "NoReply" in str(outcome) and ATTEMPT_TIMEOUT - 0.5 <= took <= ATTEMPT_TIMEOUT + SLACK, (outcome, took)
        outcome, took = timed(broker.try_invoke, sample.name, sample.path, "Echo", sample.interface, "x")
        assert outcome == -1 and ATTEMPT_TIMEOUT - 0.5 <= took <= ATTEMPT_TIMEOUT + SLACK, (outcome, took)
        # The guarded attempt times out; the service thaws during the retry,
        # which gets the reply of its own call.
        thaw = threading.Timer(ATTEMPT_TIMEOUT + 1.0, os.kill, (sample.pid, signal.SIGCONT))
        thaw.start()
        try:
            outcome, took = timed(broker.invoke_multi_parameters, *where, ["y", "b", "c"])
        finally:
            thaw.cancel()
            thaw.join()
        assert outcome == "f:y|b|c" and ATTEMPT_TIMEOUT <= took <= 2 * ATTEMPT_TIMEOUT + SLACK, (outcome, took)
        assert quiet_root.levels == [logging.ERROR, logging.WARNING]
    finally:
        os.kill(sample.pid, signal.SIGCONT)
    assert broker.invoke_multi_parameters(*where, ["thawed", "b", "c"]) == "f:thawed|b|c"


# The binding's proxy asks its peer for introspection data when it is made,
# with the library's default timeout, and its first member call waits for
# that answer before it sends the call with the module's timeout. A proxy
# made for a frozen peer therefore costs up to this much more than the
# documented timeout: every relay and relayed check (the responder's proxy is
# made anew each time) and the retry after a reconnect (a new proxy).
INTROSPECTION_TIMEOUT = 25.0


def test_a_fresh_proxy_for_a_frozen_peer_waits_for_its_introspection_first(responder, orlith_service):
    sample = orlith_service("org.orlith.FrozenFresh", token="h")
    target = (sample.name, sample.path, sample.interface)
    cases = {"direct": (target, 2 * ATTEMPT_TIMEOUT),
             "relay": (("org.orlith.Anyone", "/", "org.orlith.Anyone"), ATTEMPT_TIMEOUT),
             "relayed-check": (("org.orlith.NotCached", "/", "i"), 2.0)}
    processes = {}
    try:
        for case, (names, _) in cases.items():
            processes[case] = subprocess.Popen(
                [SUITE_PYTHON, os.path.join(CHECKS, "frozen_peer.py"), case, *names], env=module_environment(),
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        for case, process in processes.items():
            assert process.stdout.readline().strip() == "READY", case
        os.kill(sample.pid, signal.SIGSTOP)
        os.kill(responder.pid, signal.SIGSTOP)
        try:
            for process in processes.values():
                process.stdin.write("go\n")
                process.stdin.flush()
            answers = {case: process.stdout.readline().split(None, 2) for case, process in processes.items()}
        finally:
            os.kill(sample.pid, signal.SIGCONT)
            os.kill(responder.pid, signal.SIGCONT)
    finally:
        for process in processes.values():
            process.kill()
            process.wait()
    for case, (_, documented) in cases.items():
        word, took, outcome = answers[case]
        took = float(took)
        print("frozen peer, %s: %.1f s (documented %.1f s): %s" % (case, took, documented, outcome[:60]))
        assert "NoReply" in outcome, (case, outcome)
        assert documented - 0.5 <= took <= documented + INTROSPECTION_TIMEOUT + SLACK, (case, took)


def test_calls_raise_when_the_bus_daemon_itself_stopped():
    result = subprocess.run([SUITE_PYTHON, os.path.join(CHECKS, "bus_down.py")], env=module_environment(),
                            capture_output=True,
                            text=True, timeout=120)
    print(result.stdout)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.rstrip().endswith("BUS DOWN OK")
