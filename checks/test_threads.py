"""One invoker shared by eight threads on real buses.

Each thread makes a few thousand calls of every kind (direct, multi-argument,
status, relayed, always failing with its reconnect and retry, selection from
the cache, by probe and by relayed check), each carrying an argument of its
own that the reply must carry back. At the end the shared caches must be
consistent: every PolicyBus in `rules` wraps the one connection under its own
bus name, and each of its proxies is the one of its path.

ORLITH_THREAD_CALLS sets the number of calls per thread (default 3000).
"""

import collections
import logging
import os
import threading
import time

import pytest

from support.logs import root_handler

pytestmark = pytest.mark.bus

THREADS = 8
CALLS = int(os.environ.get("ORLITH_THREAD_CALLS", "3000"))
ALT = "org.orlith.ThreadsNowhere"


class FailureCounter(logging.Handler):
    def __init__(self):
        super().__init__(logging.WARNING)
        self.messages = collections.Counter()

    def emit(self, record):
        message = record.getMessage()
        if "EXPIRED, TRYING TO RECONNECT" in message:
            self.messages["reconnect"] += 1
        elif message.startswith("POLICY INVOCATION ERROR"):
            self.messages["invocation error"] += 1
        elif message.endswith("does not exist as well. Ignore."):
            self.messages["both missing"] += 1
        else:
            self.messages[message] += 1


@pytest.fixture
def failures_logged():
    """The warnings and errors written, counted by kind."""
    with root_handler(FailureCounter(), logging.WARNING) as counter:
        yield counter.messages


def operations(broker, direct, session):
    """(name, call(thread, k, arg), check(result, arg)) for every kind of call."""
    d = (direct.name, direct.path)
    s = (session.name, session.path)
    plist = ["own"]

    def selected_from_cache(result, arg):
        return result[:4] == (*d, "Join", direct.interface) and result[4] is plist

    return [
        ("direct", lambda t, k, a: broker.invoke(*d, "Echo", direct.interface, a), lambda r, a: r == a),
        ("multi", lambda t, k, a: broker.invoke_multi_parameters(*d, "Join", direct.interface, [a, "b", "c"]),
         lambda r, a: r == "s:%s|b|c" % a),
        ("status", lambda t, k, a: broker.set_status(*d, direct.interface, a), lambda r, a: r == "s:" + a),
        ("direct", lambda t, k, a: broker.try_invoke(*d, "Echo", direct.interface, a), lambda r, a: r == a),
        ("multi, echo off", lambda t, k, a: broker.invoke_multi_parameters(
            *d, "Join", direct.interface, (a, "b", "c"), echo=False), lambda r, a: r == "s:%s|b|c" % a),
        ("relay", lambda t, k, a: broker.invoke(*s, "Echo", session.interface, a, True), lambda r, a: r == a),
        ("relay, multi", lambda t, k, a: broker.invoke_multi_parameters(
            *s, "Join", session.interface, [a, "b", "c"], True), lambda r, a: r == "q:%s|b|c" % a),
        ("always fails", lambda t, k, a: broker.try_invoke_multi_parameters(*d, "Fail", direct.interface, [a]),
         lambda r, a: r == -1),
        ("selection, cached", lambda t, k, a: broker.select_object_and_parameters(
            *d, "Join", direct.interface, plist, ALT, "/", "M", "i", None), selected_from_cache),
        ("selection, both missing", lambda t, k, a: broker.select_object(
            "org.orlith.Missing.T%dN%d" % (t, k), "/", "M", "i", "org.orlith.Missing.T%dN%dAlt" % (t, k), "/",
            "M", "i"), lambda r, a: r == (None,) * 4),
        ("selection, relayed", lambda t, k, a: broker.select_object(
            "org.orlith.Missing.R%dN%d" % (t, k), "/", "M", "i", *s, "Echo", session.interface, True),
         lambda r, a: r == (*s, "Echo", session.interface)),
        ("multi", lambda t, k, a: broker.invoke_multi_parameters(*d, "Join", direct.interface, [a, "b", "c"]),
         lambda r, a: r == "s:%s|b|c" % a),
    ]


def test_one_invoker_shared_by_eight_threads(real_dbus, broker, responder, orlith_service, failures_logged):
    direct = orlith_service("org.orlith.Threads", token="s")
    session = orlith_service("org.orlith.ThreadsSession", bus="session", token="q")
    ops = operations(broker, direct, session)
    made = collections.Counter()
    wrong = []
    errors = []
    start_line = threading.Barrier(THREADS)

    def worker(t):
        try:
            start_line.wait()
            for k in range(CALLS):
                name, call, check = ops[(k + t) % len(ops)]
                arg = "t%d-%d" % (t, k)
                try:
                    result = call(t, k, arg)
                except Exception as error:
                    result = error
                made[name] += 1
                if not check(result, arg):
                    wrong.append((name, arg, result))
        except BaseException as error:  # reported by the test, never lost in the thread
            errors.append(error)

    threads = [threading.Thread(target=worker, args=(t,), daemon=True) for t in range(THREADS)]
    began = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=240)
    took = time.monotonic() - began
    assert not any(thread.is_alive() for thread in threads), "threads still running after 240 s"
    assert errors == []
    assert wrong == [], "%d calls got a reply that is not theirs, first: %r" % (len(wrong), wrong[:3])

    # Every logged failure is one the calls asked for, and each once.
    assert failures_logged == {"reconnect": made["always fails"], "invocation error": made["always fails"],
                               "both missing": made["selection, both missing"]}
    assert broker.cache == {direct.name, session.name}
    assert broker.system_bus is real_dbus.SystemBus()
    for name, wrapper in broker.rules.items():
        assert type(wrapper).__name__ == "PolicyBus" and wrapper.bus is broker.system_bus
        assert wrapper.bus_name == name
        for path, proxy in wrapper.objects.items():
            assert (proxy.requested_bus_name, proxy.object_path) == (name, path)
        assert list(wrapper.objects) == ([direct.path] if name == direct.name else [])
    missing = {n for n in broker.rules if n.startswith("org.orlith.Missing.T")}
    assert len(missing) == 2 * made["selection, both missing"]
    assert set(broker.rules) == {direct.name} | missing
    print("threads: %d threads x %d calls in %.1f s: %s" % (THREADS, CALLS, took, dict(made)))
