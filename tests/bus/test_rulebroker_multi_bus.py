"""Multi-argument calls and object selection against real daemons and services."""

import logging

import pytest

from support.logs import about

pytestmark = pytest.mark.bus

MISSING = "org.orlith.NobodyHere"
MISSING_ALSO = "org.orlith.NobodyThereEither"
PATH, INTERFACE = "/org/orlith/Sample", "org.orlith.Sample"


def echoed(name, member, parameters):
    return [(logging.DEBUG, "INVOKE POLICY SYSTEM BUS b:%s, p:%s, m:%s, i:%s" % (name, PATH, member, INTERFACE)),
            (logging.DEBUG, "PARAMETER: %s" % (parameters,))]


# ---- multi-argument calls


@pytest.mark.parametrize("method, options, echo", [
    ("invoke_multi_parameters", {"echo": False}, False),
    ("try_invoke_multi_parameters", {}, True),
], ids=["echo-off", "try"])
def test_stale_proxy_after_a_restart_is_replaced_by_the_retry(broker, orlith_service, records, method, options, echo):
    sample = orlith_service("org.orlith.MultiRestarted", token="first")
    call = (sample.name, sample.path, "Join", sample.interface, ["a", "b", "c"])
    assert getattr(broker, method)(*call, **options) == "first:a|b|c"
    stale = broker.rules[sample.name]
    stale_proxy = stale.objects[sample.path]

    # The cached proxy is bound to the first owner's unique name.
    sample.restart(token="second")
    logged_before = len(records())

    assert getattr(broker, method)(*call, **options) == "second:a|b|c"

    warning = (logging.WARNING, "SYSTEM BUS org.orlith.MultiRestarted EXPIRED, TRYING TO RECONNECT.")
    echo_records = echoed(sample.name, "Join", ["a", "b", "c"]) if echo else []
    assert about(records()[logged_before:], "INVOKE POLICY", "PARAMETER:", "EXPIRED") == \
        echo_records + [warning] + echo_records
    fresh = broker.rules[sample.name]
    assert fresh is not stale and fresh.objects[sample.path] is not stale_proxy


@pytest.mark.parametrize("is_retry, calls", [(False, 2), (True, 1)], ids=["retried", "is_retry"])
def test_remote_error_reply_is_retried_once(real_dbus, broker, orlith_service, is_retry, calls):
    sample = orlith_service("org.orlith.AlwaysFailing", token="failing")
    where = (sample.name, sample.path)

    with pytest.raises(real_dbus.exceptions.DBusException) as raised:
        broker.invoke_multi_parameters(*where, "Fail", sample.interface, ["x"], False, is_retry)

    assert raised.value.get_dbus_name() == "org.orlith.Sample.Error.Failed"
    assert broker.invoke_multi_parameters(*where, "Count", sample.interface, []) == calls


def test_try_of_an_always_failing_member_gives_minus_one(broker, orlith_service, records):
    sample = orlith_service("org.orlith.AlwaysFailing", token="failing")

    assert broker.try_invoke_multi_parameters(sample.name, sample.path, "Fail", sample.interface, ["why"]) == -1

    error = (logging.ERROR, "POLICY INVOCATION ERROR bus:%s, path:%s, method:Fail,interface:%s, "
                            "param:['why'] - org.orlith.Sample.Error.Failed: Fail called on failing "
                            "with 'why'" % (sample.name, sample.path, sample.interface))
    assert about(records(), "POLICY INVOCATION ERROR") == [error]


# ---- selection


def names(name):
    return (name, PATH, "Echo", INTERFACE)


@pytest.mark.parametrize("primary, alternative, chosen", [
    ("org.orlith.Present", MISSING, "primary"),
    (MISSING, "org.orlith.Present", "alternative"),
    (MISSING, MISSING_ALSO, None),
], ids=["primary-present", "primary-missing", "both-missing"])
def test_direct_probe(broker, orlith_service, records, primary, alternative, chosen):
    if chosen:
        orlith_service("org.orlith.Present")

    result = broker.select_object(*names(primary), *names(alternative))

    expected = {"primary": names(primary), "alternative": names(alternative), None: (None,) * 4}[chosen]
    assert result == expected
    assert broker.cache == ({primary if chosen == "primary" else alternative} if chosen else set())
    missing_debug = (logging.DEBUG, "%s, %s does not exist. Trying %s, %s" % (primary, PATH, alternative, PATH))
    missing_error = (logging.ERROR, "%s, %s does not exist as well. Ignore." % (alternative, PATH))
    assert about(records(), "does not exist") == \
        {"primary": [], "alternative": [missing_debug], None: [missing_debug, missing_error]}[chosen]


@pytest.mark.parametrize("on_session, chosen", [
    (("org.orlith.Primary", "org.orlith.Alternative"), "primary"),
    (("org.orlith.Alternative",), "alternative"),
    ((), None),
], ids=["primary-present", "alternative-present", "both-missing"])
def test_relayed_check_asks_the_responder_about_the_session_bus(broker, orlith_responder, orlith_service, records,
                                                                 on_session, chosen):
    for name in on_session:
        orlith_service(name, bus="session")
    # On the system bus only: a relayed check must not find it.
    orlith_service("org.orlith.Primary")
    parameters, alternative_parameters = ["p"], ["a"]

    result = broker.select_object_and_parameters(*names("org.orlith.Primary"), parameters,
                                                 *names("org.orlith.Alternative"), alternative_parameters, True)

    expected = {"primary": (*names("org.orlith.Primary"), parameters),
                "alternative": (*names("org.orlith.Alternative"), alternative_parameters),
                None: (None,) * 5}[chosen]
    assert result == expected
    if chosen:
        assert result[4] is expected[4]
    assert broker.cache == ({"org.orlith." + chosen.capitalize()} if chosen else set())
    # Unlike the probe, the relayed check writes no record of a missing object.
    assert about(records(), "does not exist") == [] and broker.rules == {}


PRESENT = "org.orlith.Present"
ALTERNATIVE = (PRESENT, "/alternative", "Echo", INTERFACE)


@pytest.mark.parametrize("primary, chosen, logged_error", [
    ((":1.9999", PATH, "Echo", INTERFACE), "primary", None),
    ((PRESENT, "/served/by/nobody", "Echo", INTERFACE), "primary", None),
    (("not a name", PATH, "Echo", INTERFACE), None, "Invalid bus name 'not a name'"),
    ((MISSING, "no-slash", "Echo", INTERFACE), None, "Invalid object path 'no-slash'"),
], ids=["unowned-unique-name", "missing-path", "malformed-name", "malformed-path"])
def test_direct_probe_asks_only_whether_a_proxy_can_be_made(broker, orlith_service, logged, primary, chosen,
                                                             logged_error):
    orlith_service(PRESENT)

    result = broker.select_object(*primary, *ALTERNATIVE)

    assert result == (primary if chosen else (None,) * 4)
    written = [(r.levelno, r.getMessage().split(":")[0], r.exc_info and r.exc_info[0]) for r in logged()
               if r.levelno >= logging.WARNING]
    # A probe that raised tried no alternative: it is neither probed nor cached.
    assert written == ([(logging.ERROR, logged_error, ValueError)] if logged_error else [])
    assert broker.cache == ({primary[0]} if chosen else set())


def test_a_malformed_alternative_raises_to_the_caller(broker):
    with pytest.raises(ValueError, match="Invalid bus name 'bad name'"):
        broker.select_object(*names(MISSING), "bad name", PATH, "Echo", INTERFACE)


def test_a_cached_alternative_wins_over_a_present_primary(broker, orlith_service, records):
    orlith_service(PRESENT)
    orlith_service("org.orlith.AlsoPresent")
    assert broker.select_object(*names(MISSING), *names(PRESENT)) == names(PRESENT)
    logged_before = len(records())

    assert broker.select_object(*names("org.orlith.AlsoPresent"), *names(PRESENT)) == names(PRESENT)
    assert about(records()[logged_before:], "does not exist") == [] and broker.cache == {PRESENT}


def test_a_reply_is_refused_as_a_name_until_it_is_made_a_str(real_dbus, broker, orlith_service):
    orlith_service(PRESENT)
    reply = broker.invoke(PRESENT, PATH, "Echo", INTERFACE, PRESENT)
    assert type(reply) is real_dbus.String and reply == PRESENT

    with pytest.raises(TypeError) as raised:
        broker.select_object(reply, PATH, "Echo", INTERFACE, *names(MISSING))

    assert str(raised.value) == "Argument 'bus_name' has incorrect type (expected str, got dbus.String)"
    assert broker.select_object(str(reply), PATH, "Echo", INTERFACE, *names(MISSING)) == names(PRESENT)


def test_a_gone_service_is_forgotten_with_its_cache_entry_and_its_proxies(broker, orlith_service):
    gone = orlith_service(PRESENT)
    orlith_service("org.orlith.AlsoPresent")
    choice = (*names(PRESENT), *names("org.orlith.AlsoPresent"))
    assert broker.select_object(*choice) == names(PRESENT)
    gone.stop()
    assert broker.select_object(*choice) == names(PRESENT)

    broker.cache.clear()
    # The direct probe gets the proxy cached for the gone owner, and asks nothing.
    assert broker.select_object(*choice) == names(PRESENT)
    broker.cache.clear()
    broker.rules.pop(PRESENT)

    assert broker.select_object(*choice) == names("org.orlith.AlsoPresent")
    assert broker.cache == {"org.orlith.AlsoPresent"}
