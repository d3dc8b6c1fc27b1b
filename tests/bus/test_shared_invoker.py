"""Agent threads sharing the one invoker, as the README's "Threads" says:
each call gets its own reply and the caches stay whole; but the threads
share one connection, and a call that waits for its reply holds up the
calls of the other threads until that wait ends.

./run check threads runs the heavy form (checks/test_threads.py)."""

import threading
import time

import pytest

pytestmark = pytest.mark.bus

THREADS = 4
CALLS = 40


def run_in_threads(work, count):
    """work(t) on `count` threads at once; what each raised is reported."""
    errors = []
    start_line = threading.Barrier(count)

    def worker(t):
        try:
            start_line.wait()
            work(t)
        except BaseException as error:  # reported by the test, never lost in the thread
            errors.append(error)

    threads = [threading.Thread(target=worker, args=(t,), daemon=True) for t in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert not any(thread.is_alive() for thread in threads)
    assert errors == []


def test_each_thread_gets_its_own_replies_and_the_caches_stay_whole(broker, orlith_responder, orlith_service):
    direct = orlith_service("org.orlith.Shared", token="s")
    session = orlith_service("org.orlith.SharedSession", bus="session", token="q")
    d, s = (direct.name, direct.path), (session.name, session.path)
    calls = [
        (lambda a: broker.invoke(*d, "Echo", direct.interface, a), lambda a: a),
        (lambda a: broker.invoke_multi_parameters(*d, "Join", direct.interface, [a, "b", "c"]),
         lambda a: "s:%s|b|c" % a),
        (lambda a: broker.try_set_status(*d, direct.interface, a), lambda a: "s:" + a),
        (lambda a: broker.invoke(*s, "Echo", session.interface, a, is_session_bus=True), lambda a: a),
        (lambda a: broker.select_object(*d, "Echo", direct.interface, *s, "Echo", session.interface),
         lambda a: (*d, "Echo", direct.interface)),
    ]
    wrong = []

    def work(t):
        for k in range(CALLS):
            call, expected = calls[(t + k) % len(calls)]
            argument = "t%d-%d" % (t, k)
            reply = call(argument)
            if reply != expected(argument):
                wrong.append((argument, reply))

    run_in_threads(work, THREADS)

    assert wrong == []
    assert list(broker.rules) == [direct.name]
    assert broker.rules[direct.name].bus_name == direct.name
    assert list(broker.rules[direct.name].objects) == [direct.path]
    assert broker.cache == {direct.name}


def test_a_call_waiting_for_its_reply_holds_up_the_other_threads_calls(broker, orlith_service):
    sample = orlith_service("org.orlith.Waiting", token="w")
    where = (sample.name, sample.path)
    assert broker.invoke(*where, "Echo", sample.interface, "warm") == "warm"
    slow_reply = 1.0
    replied = {}

    def slow():
        replied["slow"] = broker.invoke(*where, "Sleep", sample.interface, slow_reply)
        replied["slow at"] = time.monotonic()

    began = time.monotonic()
    thread = threading.Thread(target=slow, daemon=True)
    thread.start()
    time.sleep(0.3)  # the slow call is waiting for its reply by now
    assert broker.invoke(*where, "Echo", sample.interface, "quick") == "quick"
    quick_at = time.monotonic()
    thread.join(timeout=10)

    assert replied["slow"] == "w:slept"
    # The quick call went out only once the slow one's wait had ended.
    assert quick_at - began >= slow_reply
    assert [call.member for call in sample.calls()] == ["Echo", "Sleep", "Echo"]
