"""The paths the leak check runs: every public method of each module on
each of its paths, as (name, zero-argument callable) pairs.

Each callable scripts what it needs on the recording fake binding, makes the
call and checks that it took the intended path; refleak.py runs them on the
C++ module and on its pure-Python twin alike.
"""

import copy
import io
import sys
import types
import weakref

from orlith_testkit.unit.fake_dbus import DBusException
from support.exceptions import Boom, Stop
from support.names import EXISTS, HOSTNAMED, RELAY, RESPONDER, SEARCH_RESULTS, SEARCH_RESULTS_TIMEOUT, B, I, P
from support.odd_keywords import EqRaises, Named, generator_failing_with_type_error
from support.odd_objects import PY_CALL
from support.sysledger_fakes import DISTRO_ERROR


def boom(*args):
    raise Boom("failing on purpose")


def raises(kind, function, *args, **kwargs):
    try:
        function(*args, **kwargs)
    except kind:
        return
    raise AssertionError("%s did not raise %s" % (getattr(function, "__name__", function), kind.__name__))


def expect(value, wanted):
    if value != wanted:
        raise AssertionError("got %r, wanted %r" % (value, wanted))


# ---------------------------------------------------------------- rulebroker


def echo_reply(member, *args):
    return ("reply", member, args)


class FailingIterable:
    """Each iteration yields one element, then raises."""

    def __iter__(self):
        yield "first"
        raise Boom("midway")


def shallow(function):
    """function() with a recursion limit a little above the current depth,
    so that a recursion ends after a few levels instead of a thousand."""
    depth = 0
    frame = sys._getframe()
    while frame:
        depth, frame = depth + 1, frame.f_back
    saved = sys.getrecursionlimit()
    sys.setrecursionlimit(depth + 40)
    try:
        return function()
    finally:
        sys.setrecursionlimit(saved)


def aliased(cls, name, to, function):
    """function() while cls.<name> is cls.<to>."""
    saved = vars(cls)[name]
    setattr(cls, name, vars(cls)[to])
    try:
        return shallow(function)
    finally:
        setattr(cls, name, saved)


def function_attributes(function):
    """What a caller's code does with a function object, restored after."""
    saved = function.__annotations__
    function.__annotations__ = None
    function.__annotations__ = saved
    function.flag = True
    del function.flag
    weakref.ref(function)
    expect(copy.deepcopy([function])[0] is function, True)
    return function.__defaults__, function.__kwdefaults__, function.__globals__ is not None, vars(function)


def rulebroker_paths(mod, fake):
    """(name, zero-argument callable) for every path of every method. Each
    callable scripts what it needs, makes the call and checks that it took
    the intended path."""
    cls = mod.Rulebroker.__wrapped__
    broker = cls()
    spare = mod.PolicyBus(fake.bus, "org.test.Spare")
    spare.get_object(P)
    broker.cache.add("org.test.Cached")
    broker.cache.add("org.test.CachedAlt")
    fake.fail_get_object("org.test.NoProxy", P, Boom)
    fake.fail_get_object("org.test.Missing", P, DBusException)
    fake.fail_get_object("org.test.Missing2", P, DBusException)
    fake.fail_get_object("org.test.Broken", P, Boom)
    fake.fail_get_object("org.test.Stopped", P, Stop)
    fake.reply(B, P, "Fail", Boom)
    fake.reply(B, P, "Stop", Stop)
    fake.reply(B, P, "GetStatus", "idle")
    fake.reply(B, P, "SetStatus", lambda status, **kw: status)
    fake.reply("org.test.Down", P, "GetStatus", Boom)
    fake.reply("org.test.Down", P, "SetStatus", Boom)
    plist, alist = ["p"], ["a"]
    sel = (B, P, "M", I, "org.test.Alt", P, "AM", I)
    sel_missing = ("org.test.Missing", P, "M", I, "org.test.Alt", P, "AM", I)
    sel_both_missing = ("org.test.Missing", P, "M", I, "org.test.Missing2", P, "AM", I)
    logging_stub = types.SimpleNamespace(debug=lambda message: None, warning=lambda message: None, error=boom)

    def middleman(*outcomes):
        fake.reply(*RESPONDER, RELAY, *outcomes)

    def check(*outcomes):
        fake.reply(*RESPONDER, EXISTS, *outcomes)

    def relay_ok():
        middleman(lambda text, **kw: ("relayed", kw["timeout"]))

    def with_global(name, stub, function):
        saved = getattr(mod, name)
        setattr(mod, name, stub)
        try:
            function()
        finally:
            setattr(mod, name, saved)

    def init_failing():
        fake.SystemBus = boom
        try:
            raises(Boom, cls)
        finally:
            del fake.SystemBus

    def forget(name):
        broker.cache.discard(name)

    def select_then_forget(args, wanted, forgotten, parameters=False, **kw):
        if parameters:
            args = args[:4] + (plist,) + args[4:] + (alist,)
        result = (broker.select_object_and_parameters if parameters else broker.select_object)(*args, **kw)
        expect(result, wanted)
        if parameters and result[4] is not None and result[4] is not plist and result[4] is not alist:
            raise AssertionError("the parameter list was copied")
        forget(forgotten)

    paths = [
        # PolicyBus
        ("PolicyBus() and get_object, new path",
         lambda: expect(mod.PolicyBus(fake.bus, B).get_object(P).path, P)),
        ("PolicyBus.get_object, cached", lambda: expect(spare.get_object(P).path, P)),
        ("PolicyBus.get_object, proxy fails",
         lambda: raises(Boom, mod.PolicyBus(fake.bus, "org.test.NoProxy").get_object, P)),
        # Rulebroker state and proxies
        ("Rulebroker()", lambda: expect(cls().rules, {})),
        ("Rulebroker(), SystemBus fails", init_failing),
        ("get_object, new bus name",
         lambda: (broker.rules.pop("org.test.New", None), broker.get_object("org.test.New", P))),
        ("get_object, cached", lambda: expect(broker.get_object(B, P).path, P)),
        ("get_object, proxy fails", lambda: raises(Boom, broker.get_object, "org.test.NoProxy", P)),
        # invoke and status calls
        ("invoke, direct", lambda: expect(broker.invoke(B, P, "Echo", I, "x"), echo_reply("Echo", "x"))),
        ("invoke, direct, is_retry", lambda: expect(
            broker.invoke(B, P, "Echo", I, "x", is_retry=True), echo_reply("Echo", "x"))),
        ("invoke, remote error", lambda: raises(Boom, broker.invoke, B, P, "Fail", I, "x")),
        ("invoke, member name not text", lambda: raises(TypeError, broker.invoke, B, P, 42, I, "x")),
        ("invoke, proxy fails", lambda: raises(Boom, broker.invoke, "org.test.NoProxy", P, "Echo", I, "x")),
        ("invoke, relay", lambda: (relay_ok(), expect(broker.invoke(B, P, "Echo", I, "x", True),
                                                      ("relayed", 5)))),
        ("invoke, relay, no JSON form", lambda: (relay_ok(), raises(
            TypeError, broker.invoke, B, P, "Echo", I, object(), True))),
        ("invoke, relay, responder fails", lambda: (middleman(Boom), raises(
            Boom, broker.invoke, B, P, "Echo", I, "x", True))),
        ("get_status", lambda: expect(broker.get_status(B, P, I), "idle")),
        ("get_status, fails", lambda: raises(Boom, broker.get_status, "org.test.Down", P, I)),
        ("set_status", lambda: expect(broker.set_status(B, P, I, "busy"), "busy")),
        ("set_status, fails", lambda: raises(Boom, broker.set_status, "org.test.Down", P, I, "busy")),
        ("try_invoke", lambda: expect(broker.try_invoke(B, P, "Echo", I, "x"), echo_reply("Echo", "x"))),
        ("try_invoke, fails", lambda: expect(broker.try_invoke(B, P, "Fail", I, "x"), -1)),
        ("try_invoke, relay fails", lambda: (middleman(Boom), expect(
            broker.try_invoke(B, P, "Echo", I, "x", True), -1))),
        ("try_invoke, interrupt passes", lambda: raises(Stop, broker.try_invoke, B, P, "Stop", I, "x")),
        ("try_invoke, logging fails", lambda: with_global("logging", logging_stub, lambda: raises(
            Boom, broker.try_invoke, B, P, "Fail", I, "x"))),
        ("try_get_status", lambda: expect(broker.try_get_status(B, P, I), "idle")),
        ("try_get_status, fails", lambda: expect(broker.try_get_status("org.test.Down", P, I), -1)),
        ("try_set_status", lambda: expect(broker.try_set_status(B, P, I, "busy"), "busy")),
        ("try_set_status, fails", lambda: expect(broker.try_set_status("org.test.Down", P, I, "x"), -1)),
        # multi-argument calls
        ("invoke_multi_parameters, direct", lambda: expect(
            broker.invoke_multi_parameters(B, P, "Echo", I, ["a", 1]), echo_reply("Echo", "a", 1))),
        ("invoke_multi_parameters, echo off, tuple", lambda: expect(
            broker.invoke_multi_parameters(B, P, "Echo", I, ("a", 1), echo=False), echo_reply("Echo", "a", 1))),
        ("invoke_multi_parameters, text as parameters", lambda: expect(
            broker.invoke_multi_parameters(B, P, "Echo", I, "ab"), echo_reply("Echo", "a", "b"))),
        ("invoke_multi_parameters, retry succeeds", lambda: (
            fake.reply(B, P, "Flaky", Boom, "second"),
            expect(broker.invoke_multi_parameters(B, P, "Flaky", I, ["a"]), "second"))),
        ("invoke_multi_parameters, retry fails", lambda: raises(
            Boom, broker.invoke_multi_parameters, B, P, "Fail", I, ["a"])),
        ("invoke_multi_parameters, parameters not iterable", lambda: raises(
            TypeError, broker.invoke_multi_parameters, B, P, "Echo", I, 42)),
        ("invoke_multi_parameters, iteration fails midway", lambda: raises(
            Boom, broker.invoke_multi_parameters, B, P, "Echo", I, FailingIterable())),
        ("invoke_multi_parameters, interrupt not retried", lambda: raises(
            Stop, broker.invoke_multi_parameters, B, P, "Stop", I, [])),
        ("invoke_multi_parameters, is_retry fails", lambda: raises(
            Boom, broker.invoke_multi_parameters, B, P, "Fail", I, [], is_retry=True)),
        ("invoke_multi_parameters, proxy fails", lambda: raises(
            Boom, broker.invoke_multi_parameters, "org.test.NoProxy", P, "Echo", I, [])),
        ("invoke_multi_parameters, relay", lambda: (relay_ok(), expect(
            broker.invoke_multi_parameters(B, P, "Echo", I, ["a"], True), ("relayed", 5)))),
        ("invoke_multi_parameters, relay, long timeout", lambda: (relay_ok(), expect(
            broker.invoke_multi_parameters(SEARCH_RESULTS, P, "Echo", I, ["a"], True), ("relayed", SEARCH_RESULTS_TIMEOUT)))),
        ("invoke_multi_parameters, relay, no JSON form", lambda: (relay_ok(), raises(
            TypeError, broker.invoke_multi_parameters, B, P, "Echo", I, [object()], True))),
        ("invoke_multi_parameters, relay fails", lambda: (middleman(Boom), raises(
            Boom, broker.invoke_multi_parameters, B, P, "Echo", I, ["a"], True))),
        ("try_invoke_multi_parameters", lambda: expect(
            broker.try_invoke_multi_parameters(B, P, "Echo", I, ["a"]), echo_reply("Echo", "a"))),
        ("try_invoke_multi_parameters, fails", lambda: expect(
            broker.try_invoke_multi_parameters(B, P, "Fail", I, ["a"]), -1)),
        ("try_invoke_multi_parameters, not iterable", lambda: expect(
            broker.try_invoke_multi_parameters(B, P, "Echo", I, None), -1)),
        ("try_invoke_multi_parameters_throws_exception", lambda: expect(
            broker.try_invoke_multi_parameters_throws_exception(B, P, "Echo", I, ["a"]),
            echo_reply("Echo", "a"))),
        ("try_invoke_multi_parameters_throws_exception, fails", lambda: raises(
            Boom, broker.try_invoke_multi_parameters_throws_exception, B, P, "Fail", I, ["a"])),
        # selection
        ("select_object, primary cached", lambda: expect(
            broker.select_object("org.test.Cached", P, "M", I, "org.test.CachedAlt", P, "AM", I),
            ("org.test.Cached", P, "M", I))),
        ("select_object, alternative cached", lambda: expect(
            broker.select_object(B, P, "M", I, "org.test.CachedAlt", P, "AM", I),
            ("org.test.CachedAlt", P, "AM", I))),
        ("select_object, probe finds primary", lambda: select_then_forget(sel, sel[:4], B)),
        ("select_object, probe finds alternative", lambda: select_then_forget(
            sel_missing, sel_missing[4:], "org.test.Alt")),
        ("select_object, both missing", lambda: select_then_forget(sel_both_missing, (None,) * 4, None)),
        ("select_object, primary fails otherwise", lambda: select_then_forget(
            ("org.test.Broken",) + sel[1:], (None,) * 4, None)),
        ("select_object, primary interrupt passes", lambda: raises(
            Stop, broker.select_object, "org.test.Stopped", *sel[1:])),
        ("select_object, alternative fails otherwise", lambda: raises(
            Boom, broker.select_object, *sel_missing[:4], "org.test.Broken", P, "AM", I)),
        ("select_object, relayed, primary exists", lambda: (check(True), select_then_forget(
            sel, sel[:4], B, is_session_bus=True))),
        ("select_object, relayed, alternative exists", lambda: (check(False, True), select_then_forget(
            sel, sel[4:], "org.test.Alt", is_session_bus=True))),
        ("select_object, relayed, neither", lambda: (check(False), select_then_forget(
            sel, (None,) * 4, None, is_session_bus=True))),
        ("select_object, relayed check fails", lambda: (check(DBusException), raises(
            DBusException, broker.select_object, *sel, True))),
        ("select_object, wrong type", lambda: raises(TypeError, broker.select_object, b"x", *sel[1:])),
        ("select_object_and_parameters, probe finds primary", lambda: select_then_forget(
            sel, sel[:4] + (plist,), B, parameters=True)),
        ("select_object_and_parameters, probe finds alternative", lambda: select_then_forget(
            sel_missing, sel_missing[4:] + (alist,), "org.test.Alt", parameters=True)),
        ("select_object_and_parameters, both missing", lambda: select_then_forget(
            sel_both_missing, (None,) * 5, None, parameters=True)),
        ("select_object_and_parameters, relayed, alternative exists", lambda: (
            check(False, True), select_then_forget(sel, sel[4:] + (alist,), "org.test.Alt",
                                                   parameters=True, is_session_bus=True))),
        ("select_object_and_parameters, wrong list type", lambda: raises(
            TypeError, broker.select_object_and_parameters, *sel[:4], ("p",), *sel[4:], alist)),
        # argument handling of the method objects
        ("too many arguments", lambda: raises(TypeError, broker.invoke, *range(9))),
        ("missing arguments", lambda: raises(TypeError, broker.invoke_multi_parameters, B)),
        ("one missing argument", lambda: raises(TypeError, broker.get_status, B, P)),
        ("unexpected keyword", lambda: raises(TypeError, broker.get_status, B, P, I, status=1)),
        ("argument given twice", lambda: raises(TypeError, broker.get_status, B, P, I, bus_name=B)),
        ("keyword not text", lambda: raises(TypeError, PY_CALL, broker.get_status, (B, P, I), {1: 2})),
        ("keywords only", lambda: expect(broker.get_status(interface=I, object_path=P, bus_name=B), "idle")),
        ("keyword matched by its own __eq__", lambda: expect(broker.get_object(B, **{Named("path", "object_path"): P}).path, P)),
        ("keyword whose __eq__ fails", lambda: raises(
            Boom, PY_CALL, broker.get_object, (B,), {EqRaises("object_path"): P})),
        ("function attributes", lambda: function_attributes(cls.invoke)),
        # caller code that Python would run as it is
        ("aliased pair recursing, try_", lambda: aliased(cls, "invoke", "try_invoke", lambda: expect(
            broker.try_invoke(B, P, "Echo", I, "x"), -1))),
        ("aliased pair recursing, raising", lambda: aliased(
            cls, "invoke_multi_parameters", "try_invoke_multi_parameters_throws_exception",
            lambda: raises(RecursionError, broker.invoke_multi_parameters, B, P, "Echo", I, ["a"]))),
        ("except clause of no exception class", lambda: with_global(
            "dbus", types.SimpleNamespace(exceptions=types.SimpleNamespace(DBusException=int)),
            lambda: raises(TypeError, broker.select_object, *sel_missing))),
        ("parameters iteration fails with TypeError", lambda: raises(
            TypeError, broker.invoke_multi_parameters, B, P, "Echo", I, generator_failing_with_type_error(),
            is_retry=True)),
        ("method binding and text", lambda: (
            cls.invoke.__get__(broker, cls), repr(cls.invoke), cls.invoke.__doc__,
            cls.invoke.__code__, cls.invoke.__defaults__, cls.invoke.__annotations__)),
    ]
    return paths


# ---------------------------------------------------------------- sysledger

V101, V11, V10 = "v101", "v11", "v10"


class UnreadableFile(io.StringIO):
    def read(self, *args):
        raise Boom("read")

    readlines = read


class SwallowingFile(UnreadableFile):
    def __exit__(self, *exc_info):
        return True


def sysledger_paths(mod, fake):
    """The host identity module's paths, with `open`, `get_distro` and
    `call_dbus_method` replaced in its namespace (it looks them up there at
    each call), so that no real file is read."""
    cls = mod.Sysledger.__wrapped__
    files = {}
    answers = {"distro": V101, "reply": None}

    def fake_open(path, mode="r"):
        content = files[path]
        if isinstance(content, type) and issubclass(content, BaseException):
            raise content(path)
        if isinstance(content, type):
            return content("")
        return io.BytesIO(content) if isinstance(content, bytes) else io.StringIO(content)

    def get_distro():
        distro = answers["distro"]
        if isinstance(distro, type):
            raise distro("get_distro")
        return distro

    def call_dbus_method(*args):
        reply = answers["reply"]
        if isinstance(reply, type):
            raise reply("call_dbus_method")
        return reply

    mod.open, mod.get_distro, mod.call_dbus_method = fake_open, get_distro, call_dbus_method
    ledger = cls()

    def distro(code, reply, release=None, wanted=None):
        def run():
            answers["distro"], answers["reply"] = code, reply
            if release is not None:
                files["/etc/os-release"] = release
            expect(mod.get_readable_distro(), wanted)
        return run

    def upgrade(reply, wanted):
        def run():
            answers["reply"] = reply
            expect(mod.get_upgrade_version(), wanted)
        return run

    def hostname(content, wanted=None, raised=None):
        def run():
            files["/etc/hostname"] = content
            if raised:
                raises(raised, ledger.get_hostname)
            else:
                expect(ledger.get_hostname(), wanted)
        return run

    def construct_failing(where):
        def run():
            saved = mod.ConfigurationSingleton
            if where == "configuration":
                mod.ConfigurationSingleton = boom
            elif where == "system bus":
                fake.SystemBus = boom
            else:
                fake.fail_get_object(*HOSTNAMED, Boom)
            try:
                raises(Boom, cls)
            finally:
                mod.ConfigurationSingleton = saved
                fake.__dict__.pop("SystemBus", None)
                fake.fail_get_object(*HOSTNAMED, None)
        return run

    def hostname_in_turn():
        # The with statement remembers one unchanging type's methods at a time.
        hostname("host.example\n", "host.example")()
        hostname(b"host.example\n", b"host.example")()

    def distro_recursing():
        # logging.exception at the very limit would itself run out of depth,
        # slowly: a stub takes the record.
        answers["reply"] = ["2203"]
        saved = mod.get_distro, mod.logging
        mod.get_distro = mod.get_readable_distro
        mod.logging = types.SimpleNamespace(exception=lambda e: None)
        try:
            expect(shallow(mod.get_readable_distro), DISTRO_ERROR)
        finally:
            mod.get_distro, mod.logging = saved

    quoted = 'NAME="Devud"\nDEVUD_RELEASE_ID="2203"\n'
    return [
        ("Sysledger()", lambda: expect(cls().hostnamed.path, HOSTNAMED[1])),
        ("Sysledger(), configuration fails", construct_failing("configuration")),
        ("Sysledger(), SystemBus fails", construct_failing("system bus")),
        ("Sysledger(), host-name proxy fails", construct_failing("proxy")),
        ("get_hostname", hostname("host.example\n", "host.example")),
        ("get_hostname, file missing", hostname(FileNotFoundError, raised=FileNotFoundError)),
        ("get_hostname, read fails", hostname(UnreadableFile, raised=Boom)),
        ("get_hostname, error swallowed by the file", hostname(SwallowingFile, None)),
        ("get_hostname, argument given", lambda: raises(TypeError, ledger.get_hostname, 1)),
        ("get_hostname, two unchanging manager types in turn", hostname_in_turn),
        ("get_readable_distro, release file, quoted", distro(V101, None, quoted, "V10 SP1 2203")),
        ("get_readable_distro, release file, point version", distro(
            V101, None, "DEVUD_RELEASE_ID=2203.01\n", "V10 SP1 2203")),
        ("get_readable_distro, release file without the key", distro(V11, None, "A=b\nno equals\n", "V11")),
        ("get_readable_distro, release file, blank before =", distro(
            V11, None, "DEVUD_RELEASE_ID =1\nX=y=z\n", "V11")),
        ("get_readable_distro, release file missing", distro(V101, None, FileNotFoundError, DISTRO_ERROR)),
        ("get_readable_distro, release file unreadable", distro(V101, None, UnreadableFile, DISTRO_ERROR)),
        ("get_readable_distro, release file swallows", distro(V101, None, SwallowingFile, DISTRO_ERROR)),
        ("get_readable_distro, reply list", distro(V101, ["2303", "2303.1"], None, "V10 SP1 2303")),
        ("get_readable_distro, reply empty list", distro(V101, [], None, "V10 SP1")),
        ("get_readable_distro, reply not a version", distro(V11, ('"12345"',), None, "V11 12345")),
        ("get_readable_distro, reply a number", distro(V11, 2203, None, "V11 2203")),
        ("get_readable_distro, v10", distro(V10, ["2203"], None, "V10")),
        ("get_readable_distro, other code", distro(" v9 \n", ["2203"], None, "v9")),
        ("get_readable_distro, code None", distro(None, ["2203"], None, DISTRO_ERROR)),
        ("get_readable_distro, get_distro fails", distro(Boom, ["2203"], None, DISTRO_ERROR)),
        ("get_readable_distro, call fails", distro(V101, Boom, None, DISTRO_ERROR)),
        ("get_readable_distro, interrupt passes", lambda: (
            answers.update(distro=Stop), raises(Stop, mod.get_readable_distro))),
        ("get_upgrade_version", upgrade(["2203", " 2203.1 \n"], "2203.1")),
        ("get_upgrade_version, reply None", upgrade(None, "Unknown")),
        ("get_upgrade_version, one element", upgrade(["2203"], "Unknown")),
        ("get_upgrade_version, element not text", upgrade(["2203", 5], "Unknown")),
        ("get_upgrade_version, call fails", upgrade(Boom, "Unknown")),
        ("get_upgrade_version, interrupt passes", lambda: (
            answers.update(reply=Stop), raises(Stop, mod.get_upgrade_version))),
        ("get_upgrade_version, argument given", lambda: raises(TypeError, mod.get_upgrade_version, x=1)),
        ("get_readable_distro recursing through get_distro", distro_recursing),
        ("function attributes", lambda: function_attributes(mod.get_readable_distro)),
    ]
