"""The rulebroker module against real daemons, services and the stand-in responder."""

import logging

import pytest

pytestmark = pytest.mark.bus

MISSING = "org.orlith.NobodyHere"


def test_direct_invoke_returns_reply_and_reuses_proxy(broker, orlith_service):
    sample = orlith_service("org.orlith.Direct", token="direct")
    where = (sample.name, sample.path)

    assert broker.invoke(*where, "Echo", sample.interface, "hello") == "hello"
    proxy = broker.rules[sample.name].objects[sample.path]
    assert broker.set_status(*where, sample.interface, "busy") == "direct:busy"

    assert broker.rules[sample.name].objects[sample.path] is proxy


def test_relayed_invoke_goes_through_responder(broker, orlith_responder, orlith_service):
    # The service is on the session bus only, which the module never connects
    # to: a reply can only have come through the responder.
    sample = orlith_service("org.orlith.Relayed", bus="session", token="relayed")

    reply = broker.invoke(sample.name, sample.path, "SetStatus", sample.interface, "busy",
                          is_session_bus=True)

    assert reply == "relayed:busy"
    assert broker.rules == {}


@pytest.mark.parametrize("bus, member, is_session_bus, error_name", [
    (None, "Echo", False, "org.freedesktop.DBus.Error.ServiceUnknown"),
    ("system", "Fail", False, "org.orlith.Sample.Error.Failed"),
    (None, "Echo", True, "org.freedesktop.DBus.Error.ServiceUnknown"),
    ("session", "Fail", True, "org.orlith.Sample.Error.Failed"),
], ids=["missing-direct", "remote-error-direct", "missing-relayed", "remote-error-relayed"])
def test_try_invoke_failure_gives_minus_one_and_one_error(
        broker, orlith_responder, orlith_service, caplog, bus, member, is_session_bus, error_name):
    if bus is None:
        name, path, interface = MISSING, "/org/orlith/Sample", "org.orlith.Sample"
    else:
        sample = orlith_service("org.orlith.Failing", bus=bus, token="failing")
        name, path, interface = sample.name, sample.path, sample.interface
    caplog.set_level(logging.DEBUG)

    assert broker.try_invoke(name, path, member, interface, "x", is_session_bus) == -1

    route = "SESSION" if is_session_bus else "SYSTEM"
    tags = "b:%s, p:%s, m:%s, i:%s" % (name, path, member, interface)
    heading = ("root", logging.DEBUG, "INVOKE POLICY %s BUS %s" % (route, tags))
    # The call's heading, then the module's one failure record; others may come between.
    failures = [r for r in caplog.record_tuples if r[0] == "root" and r[1] >= logging.WARNING]
    (error,) = failures
    assert heading in caplog.record_tuples[:caplog.record_tuples.index(error)]
    assert error[:2] == ("root", logging.ERROR)
    assert error[2].startswith("POLICY INVOCATION ERROR %s - %s: " % (tags, error_name))


def test_multi_parameter_call_reconnects_after_owner_changed(broker, orlith_service, caplog):
    sample = orlith_service("org.orlith.Restarted", token="first")
    call = (sample.name, sample.path, "Join", sample.interface, ["a", "b", "c"])
    assert broker.invoke_multi_parameters(*call) == "first:a|b|c"
    stale = broker.rules[sample.name]

    # The cached proxy is bound to the first owner's unique name, so the next
    # call fails once and must be retried through a new wrapper.
    sample.restart(token="second")
    caplog.set_level(logging.WARNING)

    assert broker.invoke_multi_parameters(*call) == "second:a|b|c"
    reconnect = ("root", logging.WARNING, "SYSTEM BUS org.orlith.Restarted EXPIRED, TRYING TO RECONNECT.")
    assert caplog.record_tuples.count(reconnect) == 1
    assert broker.rules[sample.name] is not stale
