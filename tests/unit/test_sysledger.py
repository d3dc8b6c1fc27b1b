"""orlith.module.sysledger against the fake binding and framework stubs.

Every test loads its own module object. The module looks `open` up as a
global name, so the fixture shadows it in that module's namespace: the two
fixed paths lead to files in tmp_path and the machine's own are never read.
"""

import builtins
import gc
import locale
import logging
import os
import re
import sys
import types
import weakref

import pytest

import orlith.lib.singleton
from support.loading import load_fresh

HOSTNAME_SERVICE = ("org.freedesktop.hostname1", "/org/freedesktop/hostname1")
UPGRADE_CALL = ("com.devud.systemupgrade", "/com/devud/systemupgrade",
                "com.devud.systemupgrade.interface", "GetSystemUpdateVersion")
VERSION_PATTERN = r"^(\d{4})(?:\.\d+)?$"
DISTRO_ERROR = "获取系统版本错误"
HOSTNAME_FILE, OS_RELEASE_FILE = "/etc/hostname", "/etc/os-release"
ENCODING = locale.getpreferredencoding(False)


def outcome(value, *args):
    """A scripted answer: an exception is raised, a callable is called."""
    if isinstance(value, BaseException):
        raise value
    return value(*args) if callable(value) else value


class Framework:
    """What the module asks of orlith.module.utils, scripted per test."""

    def __init__(self):
        self.distro = "v101"
        self.reply = ["2303", "2303.1"]
        self.calls = []

    def get_distro(self, *args, **kwargs):
        self.calls.append(("get_distro", args, kwargs))
        return outcome(self.distro)

    def call_dbus_method(self, *args, **kwargs):
        self.calls.append(("call_dbus_method", args, kwargs))
        return outcome(self.reply)

    def module(self, without=()):
        stub = types.ModuleType("orlith.module.utils")
        for name in ("get_distro", "call_dbus_method"):
            if name not in without:
                setattr(stub, name, getattr(self, name))
        return stub


class Tracked:
    """A real file object as a context manager that records its exits."""

    def __init__(self, file, suppress):
        self.file = file
        self.suppress = suppress
        self.exits = []

    def __enter__(self):
        return self.file.__enter__()

    def __exit__(self, *exc_info):
        self.exits.append(exc_info)
        self.file.__exit__(*exc_info)
        return self.suppress


class Files:
    """`open` for the module under test: the fixed paths map to tmp_path."""

    def __init__(self, root):
        self.root = root
        self.opened = []  # (path, args, kwargs, Tracked)
        self.live = weakref.WeakSet()  # every Tracked not yet freed
        self.suppress = False

    def where(self, fixed):
        return self.root / os.path.basename(fixed)

    def write(self, fixed, content):
        data = content if isinstance(content, bytes) else content.encode(ENCODING)
        self.where(fixed).write_bytes(data)

    def open(self, file, *args, **kwargs):
        if file not in (HOSTNAME_FILE, OS_RELEASE_FILE):
            if str(file).startswith("/etc/"):
                raise AssertionError("the module opened the machine's %s" % file)
            return builtins.open(file, *args, **kwargs)
        tracked = Tracked(builtins.open(self.where(file), *args, **kwargs), self.suppress)
        self.opened.append((file, args, kwargs, tracked))
        self.live.add(tracked)
        return tracked

    def paths(self):
        return [entry[0] for entry in self.opened]


@pytest.fixture
def framework(monkeypatch):
    # A stub module rather than the stand-in: the stand-in binds whatever
    # `dbus` is imported when it first loads, here the fake, and would keep
    # it for the real-bus tests later in the run.
    stubs = Framework()
    monkeypatch.setitem(sys.modules, "orlith.module.utils", stubs.module())
    return stubs


@pytest.fixture
def bare(fake, framework):
    """A freshly imported module, its namespace untouched."""
    return load_fresh("orlith.module.sysledger")


@pytest.fixture
def files(tmp_path):
    return Files(tmp_path)


@pytest.fixture
def sysledger(bare, files):
    bare.open = files.open
    return bare


@pytest.fixture
def ledger(sysledger, fake):
    instance = sysledger.Sysledger()
    fake.calls.clear()
    return instance


def assert_one_exception_record(logged, error_type, error=None):
    (record,) = logged()
    assert record.levelno == logging.ERROR
    assert record.exc_info[0] is error_type
    if error is not None:
        assert record.exc_info[1] is error
    assert record.getMessage() == str(record.exc_info[1])


# ---- import and surface

def test_namespace_in_import_order(bare, fake, framework):
    names = [name for name in vars(bare) if not name.startswith("__")]

    assert names == ["Singleton", "ConfigurationSingleton", "dbus", "logging", "re",
                     "get_distro", "call_dbus_method", "get_readable_distro",
                     "get_upgrade_version", "Sysledger"]
    import orlith.lib.deployment
    assert bare.Singleton is orlith.lib.singleton.Singleton
    assert bare.ConfigurationSingleton is orlith.lib.deployment.ConfigurationSingleton
    assert (bare.dbus, bare.logging, bare.re) == (fake, logging, re)
    assert bare.get_distro is sys.modules["orlith.module.utils"].get_distro
    assert bare.call_dbus_method is sys.modules["orlith.module.utils"].call_dbus_method
    # Nothing is opened or asked for before a Sysledger is constructed.
    assert fake.calls == [] and framework.calls == []


def test_class_is_ordinary_wrapped_and_unbound(bare):
    cls = bare.Sysledger.__wrapped__

    assert type(cls) is type and cls.__bases__ == (object,)
    assert (cls.__name__, cls.__qualname__, cls.__module__) == \
        ("Sysledger", "Sysledger", "orlith.module.sysledger")
    assert bare.Sysledger is not cls
    assert all(value is not cls for value in vars(bare).values())


@pytest.mark.parametrize("where, name, qualname, doc", [
    ("module", "get_readable_distro", "get_readable_distro", "get_readable_distro()"),
    ("module", "get_upgrade_version", "get_upgrade_version", "get_upgrade_version()"),
    ("class", "__init__", "Sysledger.__init__", "Sysledger.__init__(self)"),
    ("class", "get_hostname", "Sysledger.get_hostname", "Sysledger.get_hostname(self)"),
], ids=["get_readable_distro", "get_upgrade_version", "__init__", "get_hostname"])
def test_function_surface(bare, where, name, qualname, doc):
    owner = bare if where == "module" else bare.Sysledger.__wrapped__
    function = vars(owner)[name]

    assert (function.__name__, function.__qualname__, function.__module__, function.__doc__) == \
        (name, qualname, "orlith.module.sysledger", doc)


@pytest.mark.parametrize("broken, message", [
    (("Singleton", "ConfigurationSingleton", "dbus", "call_dbus_method"), "'Singleton'"),
    (("ConfigurationSingleton", "dbus", "call_dbus_method"), "'ConfigurationSingleton'"),
    (("dbus", "get_distro"), "dbus"),
    (("get_distro", "call_dbus_method"), "'get_distro'"),
    (("call_dbus_method",), "'call_dbus_method'"),
], ids=["singleton-first", "deployment-second", "dbus-before-utils", "get-distro", "call-dbus-method"])
def test_failed_import_fails_the_module_at_the_first_missing_name(
        fake, framework, monkeypatch, broken, message):
    if "Singleton" in broken:
        monkeypatch.setitem(sys.modules, "orlith.lib.singleton", types.ModuleType("orlith.lib.singleton"))
    if "ConfigurationSingleton" in broken:
        monkeypatch.setitem(sys.modules, "orlith.lib.deployment", types.ModuleType("orlith.lib.deployment"))
    if "dbus" in broken:
        monkeypatch.setitem(sys.modules, "dbus", None)
    monkeypatch.setitem(sys.modules, "orlith.module.utils", framework.module(without=broken))

    with pytest.raises(ImportError, match=message):
        load_fresh("orlith.module.sysledger")


@pytest.mark.parametrize("call", [
    lambda m, s: m.get_readable_distro(1),
    lambda m, s: m.get_readable_distro(raw_ver=None),
    lambda m, s: m.get_upgrade_version(None),
    lambda m, s: m.get_upgrade_version(x=1),
    lambda m, s: s.get_hostname(HOSTNAME_FILE),
    lambda m, s: s.get_hostname(path=HOSTNAME_FILE),
    lambda m, s: m.Sysledger.__wrapped__(1),
    lambda m, s: m.Sysledger.__wrapped__(config={}),
], ids=["distro-positional", "distro-keyword", "upgrade-positional", "upgrade-keyword",
        "hostname-positional", "hostname-keyword", "init-positional", "init-keyword"])
def test_arguments_are_refused_before_the_body_runs(sysledger, ledger, fake, framework, files, call):
    files.write(HOSTNAME_FILE, "host\n")

    with pytest.raises(TypeError):
        call(sysledger, ledger)

    assert framework.calls == [] and files.opened == [] and fake.calls == []


# ---- Sysledger()

class Configuration:
    """ConfigurationSingleton whose steps land in the fake's call log."""

    def __init__(self, calls, configobj=None, fail=None):
        self.calls, self._configobj, self.fail = calls, configobj, fail

    def __call__(self):
        self.calls.append(("ConfigurationSingleton",))
        if self.fail == "call":
            raise RuntimeError("no configuration")
        return self

    @property
    def configobj(self):
        self.calls.append(("configobj",))
        if self.fail == "configobj":
            raise AttributeError("configobj")
        return self._configobj


def test_constructor_steps_order_and_identities(sysledger, fake):
    configobj = {"shared": "configuration"}
    sysledger.ConfigurationSingleton = Configuration(fake.calls, configobj)

    ledger = sysledger.Sysledger()

    assert fake.calls == [("ConfigurationSingleton",), ("configobj",), ("SystemBus",),
                          ("get_object",) + HOSTNAME_SERVICE]
    assert list(vars(ledger)) == ["config", "system_bus", "hostnamed"]
    assert ledger.config is configobj
    assert ledger.system_bus is fake.bus
    (proxy,) = fake.proxies
    assert ledger.hostnamed is proxy


def test_constructor_keeps_the_frameworks_configuration_object(sysledger):
    import orlith.lib.deployment

    assert sysledger.Sysledger().config is orlith.lib.deployment.ConfigurationSingleton().configobj


@pytest.mark.parametrize("fail, error_type, steps", [
    ("call", RuntimeError, [("ConfigurationSingleton",)]),
    ("configobj", AttributeError, [("ConfigurationSingleton",), ("configobj",)]),
    ("SystemBus", "DBusException", [("ConfigurationSingleton",), ("configobj",)]),
    ("get_object", "DBusException", [("ConfigurationSingleton",), ("configobj",), ("SystemBus",),
                                     ("get_object",) + HOSTNAME_SERVICE]),
], ids=["configuration", "configobj", "system-bus", "get-object"])
def test_failing_step_ends_construction(sysledger, fake, fail, error_type, steps):
    sysledger.ConfigurationSingleton = Configuration(fake.calls, {}, fail)
    if error_type == "DBusException":
        error_type = fake.exceptions.DBusException
    if fail == "SystemBus":
        fake.SystemBus = lambda: outcome(error_type("no system bus"))
    if fail == "get_object":
        fake.fail_get_object(*HOSTNAME_SERVICE, error_type("no hostname service"))

    with pytest.raises(error_type):
        sysledger.Sysledger()

    assert fake.calls == steps


# ---- get_hostname

@pytest.mark.parametrize("content, expected", [
    ("myhost\n", "myhost"),
    ("  my host \t\n", "my host"),
    (" \t\n\n", ""),
    ("", ""),
    ("first\nsecond\n", "first\nsecond"),
    ("host\r\n", "host"),
    ("höst-ü\n", "höst-ü"),
], ids=["line-break", "inner-blank-kept", "whitespace-only", "empty", "several-lines",
        "crlf", "non-ascii"])
def test_get_hostname_reads_and_strips(ledger, fake, files, logged, content, expected):
    files.write(HOSTNAME_FILE, content)

    assert ledger.get_hostname() == expected

    ((path, args, kwargs, tracked),) = files.opened
    assert (path, args, kwargs) == (HOSTNAME_FILE, (), {})
    assert tracked.exits == [(None, None, None)] and tracked.file.closed
    assert fake.calls == [] and logged() == []


def test_get_hostname_reads_the_file_on_every_call(ledger, files):
    files.write(HOSTNAME_FILE, "before\n")
    assert ledger.get_hostname() == "before"
    files.write(HOSTNAME_FILE, "after\n")
    assert ledger.get_hostname() == "after"
    assert files.paths() == [HOSTNAME_FILE, HOSTNAME_FILE]


def test_get_hostname_missing_file_raises_then_recovers(ledger, files, logged):
    with pytest.raises(FileNotFoundError):
        ledger.get_hostname()
    assert logged() == []

    files.write(HOSTNAME_FILE, "late\n")
    assert ledger.get_hostname() == "late"


@pytest.mark.skipif(ENCODING.lower().replace("-", "") != "utf8", reason="needs a UTF-8 default encoding")
def test_get_hostname_decode_error_reaches_caller_after_exit(ledger, files):
    files.write(HOSTNAME_FILE, b"caf\xe9\xff\n")

    with pytest.raises(UnicodeDecodeError) as raised:
        ledger.get_hostname()

    ((_, _, _, tracked),) = files.opened
    ((error_type, error, traceback),) = tracked.exits
    assert error_type is UnicodeDecodeError and error is raised.value and traceback is not None
    assert tracked.file.closed


@pytest.mark.skipif(ENCODING.lower().replace("-", "") != "utf8", reason="needs a UTF-8 default encoding")
def test_an_exit_that_suppresses_ends_the_with_block(sysledger, ledger, files, framework, logged):
    files.suppress = True
    files.write(HOSTNAME_FILE, b"\xff\n")
    files.write(OS_RELEASE_FILE, b"\xff\n")
    framework.reply = None

    # As in Python: the method falls off its end, and `lines` stays unbound.
    assert ledger.get_hostname() is None
    assert sysledger.get_readable_distro() == DISTRO_ERROR
    assert_one_exception_record(logged, UnboundLocalError)


# ---- get_readable_distro

@pytest.mark.parametrize("distro, reply, expected", [
    ("v101", ["2303"], "V10 SP1 2303"),
    ("v101", ("2303.12", "x"), "V10 SP1 2303"),
    ("v101", [], "V10 SP1"),
    ("v11", ["2303"], "V11 2303"),
    ("v11", [""], "V11"),
    ("v10", ["2303"], "V10"),
    ("v10", [], "V10"),
    ("v12", ["2303"], "v12"),
    (" v12 \n", ["2303"], "v12"),
    ("v101\n", ["2303"], "v101"),
    (" v11", ["2303"], "v11"),
    ("V101", ["2303"], "V101"),
], ids=["v101", "v101-fraction", "v101-empty-reply", "v11", "v11-empty-version", "v10",
        "v10-empty-reply", "other", "other-whitespace", "v101-trailing-line-break",
        "v11-leading-blank", "case-counts"])
def test_release_code_table(sysledger, framework, files, logged, distro, reply, expected):
    framework.distro, framework.reply = distro, reply

    assert sysledger.get_readable_distro() == expected

    assert framework.calls == [("get_distro", (), {}), ("call_dbus_method", UPGRADE_CALL, {})]
    assert files.opened == [] and logged() == []


@pytest.mark.parametrize("reply, version", [
    (False, ""),
    (0, ""),
    ("", ""),
    ((), ""),
    ([None], "None"),
    ("2303", "2303"),
    (2303, "2303"),
    (["2303", "x"], "2303"),
    (("2303",), "2303"),
    (type("Array", (list,), {})(["2303"]), "2303"),
    (['"2303"'], "2303"),
    ([' \t"2303"\n'], "2303"),
    (['""2303.5""'], "2303"),
    (['" 2303 "'], " 2303 "),
    (['"2303\n"'], "2303"),
    (["23031"], "23031"),
    (["230"], "230"),
    (["2303."], "2303."),
    (["2303.1.2"], "2303.1.2"),
    (["2303.12"], "2303"),
    (["sp1-beta"], "sp1-beta"),
    (["٢٠٢٣.١"], "٢٠٢٣"),
    ([[]], "[]"),
], ids=["false", "zero", "empty-text", "empty-tuple", "none-element", "plain-text", "number",
        "list", "tuple", "list-subclass", "quoted", "blanks-then-quotes", "many-quotes",
        "blanks-inside-quotes", "line-break-inside-quotes", "five-digits", "three-digits",
        "bare-point", "two-fractions", "four-digits-fraction", "letters", "unicode-digits",
        "empty-list-element"])
def test_system_version_normalisation(sysledger, framework, reply, version):
    framework.reply = reply

    expected = "V10 SP1 " + version if version else "V10 SP1"
    assert sysledger.get_readable_distro() == expected.strip()


def test_pattern_goes_through_the_modules_re(sysledger, framework):
    seen = []

    def match(pattern, text):
        seen.append((pattern, text))
        return re.match(pattern, text)

    sysledger.re = types.SimpleNamespace(match=match)
    framework.reply = [' "2303.4" ']

    assert sysledger.get_readable_distro() == "V10 SP1 2303"
    assert seen == [(VERSION_PATTERN, "2303.4")]


@pytest.mark.parametrize("distro, content, expected", [
    ("v101", 'NAME="Devud"\nDEVUD_RELEASE_ID="2303"\nVERSION_ID=10\n', "V10 SP1 2303"),
    ("v101", "DEVUD_RELEASE_ID=2303.12", "V10 SP1 2303"),
    ("v101", "  DEVUD_RELEASE_ID=2303  \r\n", "V10 SP1 2303"),
    ("v101", 'DEVUD_RELEASE_ID="a=b"\n', "V10 SP1 a=b"),
    ("v101", 'DEVUD_RELEASE_ID ="2303"\n', "V10 SP1"),
    ("v101", "devud_release_id=2303\n", "V10 SP1"),
    ("v101", "DEVUD_RELEASE_ID\n2303\n", "V10 SP1"),
    ("v101", "DEVUD_RELEASE_ID=1111\nDEVUD_RELEASE_ID=2222\n", "V10 SP1 1111"),
    ("v101", "DEVUD_RELEASE_ID=\nDEVUD_RELEASE_ID=2222\n", "V10 SP1"),
    ("v101", "", "V10 SP1"),
    ("v11", 'NAME="Devud"\n', "V11"),
    ("v11", "DEVUD_RELEASE_ID=23031\n", "V11 23031"),
    ("v10", "DEVUD_RELEASE_ID=2303\n", "V10"),
], ids=["quoted", "fraction-no-line-break", "outer-whitespace-crlf", "value-with-equals",
        "blank-before-equals", "key-case", "no-equals", "repeated-key-first-wins",
        "empty-first-value-wins", "empty-file", "v11-no-key", "v11-five-digits", "v10-still-reads"])
def test_os_release_fallback(sysledger, framework, files, logged, distro, content, expected):
    framework.distro, framework.reply = distro, None
    files.write(OS_RELEASE_FILE, content)

    assert sysledger.get_readable_distro() == expected

    ((path, args, kwargs, tracked),) = files.opened
    assert (path, args, kwargs) == (OS_RELEASE_FILE, ("r",), {})
    assert tracked.exits == [(None, None, None)] and tracked.file.closed
    assert logged() == []


def test_every_call_asks_again(sysledger, framework, files):
    framework.reply = None
    files.write(OS_RELEASE_FILE, "DEVUD_RELEASE_ID=1111\n")
    assert sysledger.get_readable_distro() == "V10 SP1 1111"
    files.write(OS_RELEASE_FILE, "DEVUD_RELEASE_ID=2222\n")
    assert sysledger.get_readable_distro() == "V10 SP1 2222"

    assert [c[0] for c in framework.calls] == ["get_distro", "call_dbus_method"] * 2
    assert files.paths() == [OS_RELEASE_FILE] * 2


class Unprintable:
    def __str__(self):
        raise ValueError("cannot be shown")


@pytest.mark.parametrize("distro, reply, error", [
    (RuntimeError("no distro"), ["2303"], None),
    ("v101", "DBusException", None),
    (None, ["2303"], AttributeError),
    ("v101", None, FileNotFoundError),
    ("v10", None, FileNotFoundError),
    ("v101", [Unprintable()], ValueError),
], ids=["get-distro-raises", "call-raises", "distro-none", "no-os-release",
        "v10-still-needs-file", "reply-str-raises"])
def test_readable_distro_failure_is_logged_once(sysledger, framework, fake, logged, distro, reply, error):
    if reply == "DBusException":
        reply = fake.exceptions.DBusException("org.freedesktop.DBus.Error.NoReply")
    framework.distro, framework.reply = distro, reply
    raised = next((v for v in (distro, reply) if isinstance(v, BaseException)), None)

    assert sysledger.get_readable_distro() == DISTRO_ERROR
    assert_one_exception_record(logged, type(raised) if raised else error, raised)
    if raised is not None:
        # Raised in Python code: the traceback reaches into that code.
        assert logged()[0].exc_info[2] is not None


# ---- get_upgrade_version

@pytest.mark.parametrize("reply, expected, error", [
    (("2303", " 2303.1.5 \n"), "2303.1.5", None),
    (["2303", "2404", "extra"], "2404", None),
    (("2303", ""), "", None),
    (("2303",), "Unknown", IndexError),
    ([], "Unknown", IndexError),
    (None, "Unknown", TypeError),
    (("2303", 2404), "Unknown", AttributeError),
    ("DBusException", "Unknown", None),
], ids=["tuple", "list", "empty-version", "one-element", "empty", "none", "not-text", "call-raises"])
def test_get_upgrade_version(sysledger, framework, fake, logged, reply, expected, error):
    if reply == "DBusException":
        reply = fake.exceptions.DBusException("org.freedesktop.DBus.Error.ServiceUnknown")
    framework.reply = reply

    assert sysledger.get_upgrade_version() == expected

    assert framework.calls == [("call_dbus_method", UPGRADE_CALL, {})]
    if expected != "Unknown":
        assert logged() == []
    elif isinstance(reply, BaseException):
        assert_one_exception_record(logged, type(reply), reply)
    else:
        assert_one_exception_record(logged, error)


@pytest.mark.parametrize("function, target, error", [
    ("get_readable_distro", "reply", KeyboardInterrupt()),
    ("get_upgrade_version", "reply", KeyboardInterrupt()),
    ("get_readable_distro", "distro", SystemExit(3)),
], ids=["distro-interrupt", "upgrade-interrupt", "distro-exit"])
def test_exceptions_outside_exception_pass_through(sysledger, framework, logged, function, target, error):
    setattr(framework, target, error)

    with pytest.raises(type(error)) as raised:
        getattr(sysledger, function)()

    assert raised.value is error and logged() == []


@pytest.mark.parametrize("function, distro, reply", [
    ("get_readable_distro", "v101", ["2303", "x"]),
    ("get_readable_distro", "v101", None),
    ("get_readable_distro", "v11", ['"2303.1"']),
    ("get_readable_distro", "v11", ["sp1-beta"]),
    ("get_readable_distro", "other ", "2303"),
    ("get_readable_distro", None, ["2303"]),
    ("get_upgrade_version", "v101", ("2303", " 2404 ")),
    ("get_upgrade_version", "v101", ("2303",)),
    ("get_hostname", None, None),
], ids=["distro", "distro-file", "distro-quoted", "distro-unmatched", "distro-other", "distro-error", "upgrade",
        "upgrade-error", "hostname"])
def test_no_references_leak(sysledger, ledger, framework, files, caplog, function, distro, reply):
    # Copies, so that no other test's garbage shares (and frees) the objects watched.
    def private(value):
        if isinstance(value, str):
            return "".join(list(value))
        return type(value)(private(v) for v in value) if isinstance(value, (list, tuple)) else value
    distro, reply = private(distro), private(reply)
    framework.distro, framework.reply = distro, reply
    files.write(OS_RELEASE_FILE, 'DEVUD_RELEASE_ID="2303"\n')
    files.write(HOSTNAME_FILE, "host\n")
    call = getattr(ledger if function == "get_hostname" else sysledger, function)
    call()  # anything made once, on first use, is made now
    caplog.clear()
    watched = [sysledger, distro, reply] + (list(reply) if isinstance(reply, (list, tuple)) else [])
    watched = [obj for obj in watched if obj is not None]
    gc.collect()
    before = [sys.getrefcount(obj) for obj in watched]

    for _ in range(20):
        call()
    caplog.clear()
    files.opened.clear()

    assert [sys.getrefcount(obj) for obj in watched] == before
    assert len(files.live) == 0, "file objects outlived the calls"
