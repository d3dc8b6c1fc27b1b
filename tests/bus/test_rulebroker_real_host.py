"""What a real host does to the calls, as the README's "On a real host" and
"What a caller might not expect" tell it: proxies that outlive their service
instance, the retry of errors that no reconnect mends, and the records the
binding writes beside the module's own."""

import logging
import subprocess
import textwrap

import pytest

from orlith_testkit.bus.hostnamed import HOSTNAME_INTERFACE, HOSTNAME_NAME, HOSTNAME_PATH
from support.machine import TRIED_NAME, machine_kept, machine_state
from support.runs import SUITE_PYTHON, module_environment

pytestmark = pytest.mark.bus

SERVICE_UNKNOWN = "org.freedesktop.DBus.Error.ServiceUnknown"
RECONNECT = "SYSTEM BUS %s EXPIRED, TRYING TO RECONNECT."

# Every direct call that goes through the cached proxy and is not retried.
STALE_CALLS = [
    ("invoke", lambda b, s: b.invoke(s.name, s.path, "Echo", s.interface, "x"), None),
    ("get_status", lambda b, s: b.get_status(s.name, s.path, s.interface), None),
    ("set_status", lambda b, s: b.set_status(s.name, s.path, s.interface, "busy"), None),
    ("try_invoke", lambda b, s: b.try_invoke(s.name, s.path, "Echo", s.interface, "x"), -1),
    ("try_get_status", lambda b, s: b.try_get_status(s.name, s.path, s.interface), -1),
    ("try_set_status", lambda b, s: b.try_set_status(s.name, s.path, s.interface, "busy"), -1),
]


@pytest.mark.parametrize("call, failed", [(c, f) for _, c, f in STALE_CALLS],
                         ids=[name for name, _, _ in STALE_CALLS])
def test_a_restarted_service_stays_unreachable_through_its_cached_proxy(real_dbus, broker, orlith_service,
                                                                        call, failed):
    sample = orlith_service("org.orlith.Stale", token="first")
    assert broker.invoke(sample.name, sample.path, "Echo", sample.interface, "x") == "x"
    old_owner = broker.rules[sample.name].objects[sample.path].bus_name
    sample.restart(token="second")

    for _ in range(2):  # not once: for the life of the invoker
        if failed is None:
            with pytest.raises(real_dbus.exceptions.DBusException) as raised:
                call(broker, sample)
            assert raised.value.get_dbus_name() == SERVICE_UNKNOWN
            assert "The name %s was not provided" % old_owner in raised.value.get_dbus_message()
        else:
            assert call(broker, sample) == failed

    # The caller's own way out: drop the entry, and the next call makes a new proxy.
    broker.rules.pop(sample.name)
    assert broker.get_status(sample.name, sample.path, sample.interface) == "second:idle"


def rejections(bus):
    """How many sends the daemon has refused so far, as its log tells."""
    return bus.stderr_text.count("Rejected send message")


def test_a_call_the_bus_refuses_is_sent_twice(real_dbus, orlith_buses, broker, orlith_hostnamed, records):
    refused_before = rejections(orlith_buses.system)

    with machine_kept() as before:
        with pytest.raises(real_dbus.exceptions.DBusException) as raised:
            broker.invoke_multi_parameters(HOSTNAME_NAME, HOSTNAME_PATH, "SetStaticHostname",
                                           HOSTNAME_INTERFACE, [TRIED_NAME, False])
        assert machine_state() == before

    assert raised.value.get_dbus_name() == "org.freedesktop.DBus.Error.AccessDenied"
    assert (logging.WARNING, RECONNECT % HOSTNAME_NAME) in records()
    assert rejections(orlith_buses.system) - refused_before == 2


def test_an_argument_that_cannot_be_encoded_fails_twice_and_is_never_sent(broker, orlith_service, logged):
    sample = orlith_service("org.orlith.Encoding", token="enc")

    with pytest.raises(TypeError):
        broker.invoke_multi_parameters(sample.name, sample.path, "SetStatus", sample.interface, [1])

    # The binding's error at each attempt, the module's reconnect between them.
    written = [(r.name, r.levelno) for r in logged() if r.levelno >= logging.WARNING
               and (r.name.startswith("dbus.") or r.getMessage() == RECONNECT % sample.name)]
    assert written == [("dbus.connection", logging.ERROR), ("root", logging.WARNING),
                       ("dbus.connection", logging.ERROR)]
    assert broker.invoke_multi_parameters(sample.name, sample.path, "Count", sample.interface, []) == 0


def test_the_binding_writes_its_own_errors_and_configures_a_bare_root_logger(orlith_buses):
    # A process of its own: pytest's handlers are on the root logger of this one.
    script = textwrap.dedent("""\
        import logging
        from orlith.module.rulebroker.rulebroker import Rulebroker
        assert logging.getLogger().handlers == []
        assert Rulebroker().try_get_status(":1.9999", "/org/orlith/Sample", "org.orlith.Sample") == -1
        print([type(handler).__name__ for handler in logging.getLogger().handlers])
        """)
    done = subprocess.run([SUITE_PYTHON, "-c", script], env=module_environment(), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=60)

    assert done.returncode == 0, done.stderr
    assert done.stdout == "['StreamHandler']\n"
    # What basicConfig's handler printed: the binding's two errors, then the module's warning.
    printed = [line.split(":", 2) for line in done.stderr.splitlines()]
    assert [line[:2] for line in printed if len(line) == 3 and (
        line[1].startswith("dbus.") or line[2].startswith("FAILED TO GET POLICY STATUS"))] == [
        ["ERROR", "dbus.proxies"], ["ERROR", "dbus.connection"], ["WARNING", "root"]]


AGENT_LOGGING = textwrap.dedent("""\
    import logging, sys
    from orlith.module.rulebroker.rulebroker import Rulebroker

    def configure():
        logging.basicConfig(level=logging.DEBUG, format="agent %(levelname)s %(message)s",
                            force=sys.argv[1] == "after-with-force")

    broker = Rulebroker()
    if sys.argv[1] == "before":
        configure()
    broker.try_invoke("org.orlith.NobodyHere", "/p", "Echo", "org.orlith.Sample", "first")
    if sys.argv[1] != "before":
        configure()
    print("--", file=sys.stderr, flush=True)
    broker.try_invoke("org.orlith.NobodyHere", "/p", "Echo", "org.orlith.Sample", "second")
    """)


@pytest.mark.parametrize("configured, first, second", [
    ("before", ["agent DEBUG", "agent ERROR"], ["agent DEBUG", "agent ERROR"]),
    ("after", ["ERROR:root"], ["ERROR:root"]),
    ("after-with-force", ["ERROR:root"], ["agent DEBUG", "agent ERROR"]),
], ids=["before-the-first-call", "after-it-ignored", "after-it-with-force"])
def test_the_first_call_configures_logging_unless_the_agent_did(orlith_buses, configured, first, second):
    # A process of its own, with the root logger as an agent finds it.
    done = subprocess.run([SUITE_PYTHON, "-c", AGENT_LOGGING, configured], env=module_environment(),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=60)

    assert done.returncode == 0, done.stderr
    # Each record of the call (its heading, its failure) as its handler's
    # format begins it: the agent's, or basicConfig's default.
    def begun(part):
        return [" ".join(line.split()[:2]) if line.startswith("agent ") else ":".join(line.split(":")[:2])
                for line in part.splitlines() if "INVOKE POLICY" in line or "POLICY INVOCATION ERROR" in line]
    before, _, after = done.stderr.partition("--\n")
    assert (begun(before), begun(after)) == (first, second), done.stderr
