"""Calls with a list of arguments: both routes, timeouts, the reconnect and retry."""

import logging

import pytest

from orlith_testkit.unit.fake_dbus import DBusException
from support.calls import TAGS, assert_options
from support.exceptions import Stop
from support.names import RELAY, RESPONDER, RESPONDER_NAME, SEARCH_RESULTS, SEARCH_RESULTS_TIMEOUT, B, I, M, P
from support.texts import masked

PARAMS = ["x", 1]
CALL = (B, P, M, I, PARAMS)
WARNING = (logging.WARNING, "SYSTEM BUS %s EXPIRED, TRYING TO RECONNECT." % B)
# What the reconnect writes between the two attempts.
RECONNECT = [WARNING]
ERROR_PREFIX = "POLICY INVOCATION ERROR bus:%s, path:%s, method:%s,interface:%s, param:" % (B, P, M, I)

METHODS = ["invoke_multi_parameters", "try_invoke_multi_parameters",
           "try_invoke_multi_parameters_throws_exception"]
RAISING = ["invoke_multi_parameters", "try_invoke_multi_parameters_throws_exception"]


def echoed(route, parameters=PARAMS):
    return [(logging.DEBUG, "INVOKE POLICY %s BUS %s" % (route, TAGS)),
            (logging.DEBUG, "PARAMETER: %s" % (parameters,))]


SYSTEM, SESSION = echoed("SYSTEM"), echoed("SESSION")


def request(bus_name, parameters_json):
    return ('{"bus_name": %s, "object_path": "%s", "method_name": "%s", "interface": "%s", "parameters": %s}'
            % (bus_name, P, M, I, parameters_json))


# ---- the two routes

PARAMETER_FORMS = [
    (["a", 2], ("a", 2), '["a", 2]'),
    (("a", 2), ("a", 2), '["a", 2]'),
    ([], (), "[]"),
    ((), (), "[]"),
    ("abc", ("a", "b", "c"), '"abc"'),
    ([["n"], {"k": None}], (["n"], {"k": None}), '[["n"], {"k": null}]'),
]
PARAMETER_IDS = ["list", "tuple", "empty-list", "empty-tuple", "string", "nested"]


@pytest.mark.parametrize("parameters, args, _json", PARAMETER_FORMS, ids=PARAMETER_IDS)
def test_direct_call_passes_one_argument_per_element(fake, broker, records, parameters, args, _json):
    answer = object()
    fake.reply(B, P, M, answer)

    assert broker.invoke_multi_parameters(B, P, M, I, parameters) is answer

    ((bus, path, member, sent, kwargs),) = fake.member_calls()
    assert (bus, path, member, sent) == (B, P, M, args)
    assert_options(kwargs, I, 5)
    assert records() == echoed("SYSTEM", parameters)


@pytest.mark.parametrize("parameters, _args, json_text", PARAMETER_FORMS, ids=PARAMETER_IDS)
def test_relay_puts_the_parameters_whole_into_the_request(fake, broker, records, parameters, _args, json_text):
    answer = object()
    fake.reply(*RESPONDER, RELAY, answer)

    assert broker.invoke_multi_parameters(B, P, M, I, parameters, True) is answer

    assert fake.get_object_calls() == [RESPONDER]
    ((bus, path, member, sent, kwargs),) = fake.member_calls()
    assert (bus, path, member, sent) == (*RESPONDER, RELAY, (request('"%s"' % B, json_text),))
    assert_options(kwargs, RESPONDER_NAME, 5)
    assert records() == echoed("SESSION", parameters)
    assert broker.rules == {}


class Falsy:
    def __bool__(self):
        return False


class SearchName(str):
    pass


@pytest.mark.parametrize("method, bus_name, relayed, timeout", [
    ("invoke_multi_parameters", SEARCH_RESULTS, True, SEARCH_RESULTS_TIMEOUT),
    ("invoke_multi_parameters", SearchName(SEARCH_RESULTS), True, SEARCH_RESULTS_TIMEOUT),
    ("invoke_multi_parameters", SEARCH_RESULTS + "s", True, 5),
    ("invoke_multi_parameters", "org.orlith.Other", True, 5),
    ("invoke_multi_parameters", None, True, 5),
    ("invoke_multi_parameters", 7, True, 5),
    ("invoke_multi_parameters", SEARCH_RESULTS, False, 5),
    # Only the multi-argument relay waits longer for the search results.
    ("invoke", SEARCH_RESULTS, True, 5),
    ("try_invoke", SEARCH_RESULTS, True, 5),
], ids=["search", "search-subclass", "longer-name", "other", "None", "number", "search-direct",
        "invoke-search", "try_invoke-search"])
def test_timeout_of_each_call(fake, broker, method, bus_name, relayed, timeout):
    getattr(broker, method)(bus_name, P, M, I, PARAMS, relayed)

    ((bus, path, member, _, kwargs),) = fake.member_calls()
    assert (bus, path, member) == ((*RESPONDER, RELAY) if relayed else (bus_name, P, M))
    assert_options(kwargs, RESPONDER_NAME if relayed else I, timeout)


def test_relay_request_of_odd_bus_names(fake, broker):
    broker.invoke_multi_parameters(None, P, M, I, PARAMS, True)
    broker.invoke_multi_parameters(7, P, M, I, PARAMS, True)

    assert [c[3] for c in fake.member_calls()] == [(request("null", '["x", 1]'),), (request("7", '["x", 1]'),)]


@pytest.mark.parametrize("echo", [False, 0, ""], ids=["False", "0", "empty"])
@pytest.mark.parametrize("relayed", [False, True], ids=["direct", "relay"])
def test_echo_off_writes_no_record(fake, broker, records, echo, relayed):
    answer = object()
    fake.reply(*(RESPONDER + (RELAY,) if relayed else (B, P, M)), answer)

    assert broker.invoke_multi_parameters(*CALL, relayed, echo=echo) is answer
    assert records() == []
    assert len(fake.member_calls()) == 1


@pytest.mark.parametrize("method", METHODS[1:])
@pytest.mark.parametrize("given", [False, True], ids=["default", "given"])
def test_wrappers_call_invoke_multi_parameters_on_self(fake, broker, spy, method, given):
    seen, answer = spy("invoke_multi_parameters")
    flag = Falsy()

    assert getattr(broker, method)(*CALL, *([flag] if given else [])) is answer

    ((args, kwargs),) = seen
    assert args == CALL + (flag if given else False,) and kwargs == {}
    assert args[4] is PARAMS and args[5] is (flag if given else False)
    assert fake.calls == []


# ---- reconnect and retry


@pytest.fixture
def first_attempt(broker):
    """Script helper: the first call of M raises `failure` (after `also`
    has run); records the wrapper that was in use."""
    wrappers = []

    def script(fake, failure, *later, also=None):
        def fail(*args, **kwargs):
            wrappers.append(broker.rules.get(B))
            if also:
                also()
            raise failure

        fake.reply(B, P, M, fail, *later)
        return wrappers

    return script


@pytest.mark.parametrize("method", METHODS)
def test_fails_once_then_succeeds(fake, broker, records, first_attempt, method):
    answer = object()
    wrappers = first_attempt(fake, DBusException("stale"), answer)

    assert getattr(broker, method)(*CALL) is answer

    assert records() == SYSTEM + RECONNECT + SYSTEM
    (stale,) = wrappers
    fresh = broker.rules[B]
    assert fresh is not stale and type(fresh) is type(stale)
    assert fake.get_object_calls() == [(B, P), (B, P)]
    first_proxy, second_proxy = fake.proxies
    assert stale.objects == {P: first_proxy} and fresh.objects == {P: second_proxy}
    calls = fake.member_calls()
    assert [c[:4] for c in calls] == [(B, P, M, ("x", 1))] * 2
    for call in calls:
        assert_options(call[4], I, 5)


@pytest.fixture
def always_failing(fake):
    first, second = DBusException("org.x.Error.Failed: first"), DBusException("org.x.Error.Failed: second")
    fake.reply(B, P, M, first, second)
    return first, second


@pytest.mark.parametrize("method", RAISING)
def test_always_failing_raises_the_second_failure(fake, broker, records, always_failing, method):
    first, second = always_failing

    with pytest.raises(DBusException) as raised:
        getattr(broker, method)(*CALL)

    assert raised.value is second
    assert raised.value.__context__ is first
    assert records() == SYSTEM + RECONNECT + SYSTEM
    assert len(fake.member_calls()) == 2


def test_always_failing_through_try_gives_minus_one_and_the_error_record(fake, broker, records, always_failing):
    assert broker.try_invoke_multi_parameters(*CALL) == -1

    assert records() == SYSTEM + RECONNECT + SYSTEM + [
        (logging.ERROR, ERROR_PREFIX + "['x', 1] - org.x.Error.Failed: second")]
    assert len(fake.member_calls()) == 2


class NotIterable:
    pass


class IterationRefused:
    __iter__ = None


def star_call_message(fake, parameters):
    """What `member(*parameters, dbus_interface=..., timeout=5)` raises in this
    interpreter, for a member of the fake binding; addresses masked."""
    member = getattr(fake.bus.get_object(B, P), M)
    fake.calls.clear()
    with pytest.raises(TypeError) as raised:
        member(*parameters, dbus_interface=I, timeout=5)
    return masked(str(raised.value))


@pytest.mark.parametrize("parameters", [5, None, NotIterable(), IterationRefused()],
                         ids=["int", "None", "no-__iter__", "__iter__-None"])
def test_non_iterable_parameters_fail_twice_before_the_member(fake, broker, records, parameters):
    expected = star_call_message(fake, parameters)
    with pytest.raises(TypeError) as raised:
        broker.invoke_multi_parameters(B, P, M, I, parameters)
    assert masked(str(raised.value)) == expected
    assert records() == echoed("SYSTEM", parameters) + RECONNECT + echoed("SYSTEM", parameters)
    assert fake.get_object_calls() == [(B, P), (B, P)]

    assert broker.try_invoke_multi_parameters(B, P, M, I, parameters) == -1
    level, message = records()[-1]
    assert (level, masked(message)) == (logging.ERROR, masked(ERROR_PREFIX + "%s - %s" % (parameters, expected)))
    assert fake.member_calls() == []


@pytest.mark.parametrize("retry", [{"is_retry": True}, {"is_retry": "yes"}], ids=["True", "truthy"])
def test_is_retry_makes_a_single_unguarded_attempt(fake, broker, records, first_attempt, retry):
    failure = DBusException("stale")
    wrappers = first_attempt(fake, failure, "never")

    with pytest.raises(DBusException) as raised:
        broker.invoke_multi_parameters(*CALL, **retry)

    assert raised.value is failure
    assert records() == SYSTEM
    (wrapper,) = wrappers
    assert broker.rules == {B: wrapper} and wrapper.objects == {P: fake.proxies[0]}
    assert len(fake.member_calls()) == 1


@pytest.mark.parametrize("method", METHODS)
def test_failing_proxy_request_is_not_retried(fake, broker, records, method):
    failure = DBusException("org.freedesktop.DBus.Error.ServiceUnknown: gone")
    fake.fail_get_object(B, P, failure)

    if method == "try_invoke_multi_parameters":
        assert broker.try_invoke_multi_parameters(*CALL) == -1
        assert records() == SYSTEM + [(logging.ERROR, ERROR_PREFIX + "['x', 1] - " + str(failure))]
    else:
        with pytest.raises(DBusException) as raised:
            getattr(broker, method)(*CALL)
        assert raised.value is failure
        assert records() == SYSTEM
    assert fake.get_object_calls() == [(B, P)]
    assert fake.member_calls() == []
    assert broker.rules[B].objects == {}


@pytest.mark.parametrize("is_retry", [False, True], ids=["first", "is_retry"])
@pytest.mark.parametrize("failure, parameters", [
    (DBusException("no reply"), PARAMS),
    (None, [object()]),
], ids=["middleman-fails", "no-json-form"])
def test_relay_is_one_attempt_that_never_touches_rules(fake, broker, records, is_retry, failure, parameters):
    wrapper = broker.rules.setdefault(B, object())
    if failure is not None:
        fake.reply(*RESPONDER, RELAY, failure)

    with pytest.raises(DBusException if failure else TypeError) as raised:
        broker.invoke_multi_parameters(B, P, M, I, parameters, True, is_retry)

    if failure is not None:
        assert raised.value is failure
    assert len(fake.member_calls(RELAY)) == (1 if failure else 0)
    assert fake.get_object_calls() == [RESPONDER]
    assert records() == echoed("SESSION", parameters)
    assert list(broker.rules.items()) == [(B, wrapper)]


# ---- what the retry keeps and what it lets through


@pytest.mark.parametrize("method", METHODS)
def test_entry_already_dropped_by_another_caller_still_gets_the_retry(fake, broker, records, first_attempt, method):
    answer = object()
    first_attempt(fake, DBusException("stale"), answer, also=lambda: broker.rules.pop(B))

    assert getattr(broker, method)(*CALL) is answer

    assert records() == SYSTEM + RECONNECT + SYSTEM
    assert broker.rules[B].objects == {P: fake.proxies[1]}
    assert len(fake.member_calls()) == 2


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("failure", [KeyboardInterrupt, SystemExit, GeneratorExit, Stop],
                         ids=["interrupt", "exit", "generator-exit", "other-base"])
def test_exceptions_outside_exception_are_not_retried(fake, broker, records, first_attempt, failure, method):
    raised_here = failure()
    wrappers = first_attempt(fake, raised_here, "never")

    with pytest.raises(failure) as raised:
        getattr(broker, method)(*CALL)

    assert raised.value is raised_here
    assert records() == SYSTEM
    (wrapper,) = wrappers
    assert broker.rules == {B: wrapper} and wrapper.objects == {P: fake.proxies[0]}
    assert len(fake.member_calls()) == 1


@pytest.mark.parametrize("later", ["second", DBusException("second")], ids=["recovers", "fails-again"])
def test_retry_keeps_echo_off(fake, broker, records, first_attempt, later):
    first_attempt(fake, DBusException("stale"), later)

    if isinstance(later, BaseException):
        with pytest.raises(DBusException):
            broker.invoke_multi_parameters(*CALL, echo=False)
    else:
        assert broker.invoke_multi_parameters(*CALL, echo=False) == "second"

    assert records() == RECONNECT
    assert len(fake.member_calls()) == 2


@pytest.mark.parametrize("echo", [True, False, 0, Falsy()], ids=["True", "False", "0", "object"])
def test_retry_is_called_on_self_with_the_callers_echo(fake, rulebroker, broker, spy, echo):
    seen, answer = spy("invoke_multi_parameters")
    fake.reply(B, P, M, DBusException("stale"))
    session = Falsy()
    unbound = rulebroker.Rulebroker.__wrapped__.invoke_multi_parameters

    assert unbound(broker, *CALL, session, echo=echo) is answer

    ((args, kwargs),) = seen
    assert args == CALL + (session,) and args[4] is PARAMS and args[5] is session
    assert kwargs == {"is_retry": True, "echo": echo} and kwargs["echo"] is echo
    assert B not in broker.rules
