"""The sysledger module called by legal but hostile Python code: namespace
names that unbind themselves while they run, callers whose frames have
other builtins, context managers with methods of their own on the instance,
framework modules that lack a name. Nothing may crash, and each call must
behave as the equivalent Python code would.

./run check runs this file on the debug interpreter and with
PYTHONMALLOC=debug, where a freed object in use aborts the process."""

import builtins
import gc
import io
import logging
import sys
import types

import pytest

from support.sysledger_fakes import DISTRO_ERROR

# An object freed while it runs (a generator, say) may only show as an
# exception "ignored" at its destruction: that fails the test too.
pytestmark = pytest.mark.filterwarnings("error::pytest.PytestUnraisableExceptionWarning")

UPGRADE_REPLY = ["2303", " 2303.1 "]
OS_RELEASE = 'NAME=Devud\nDEVUD_RELEASE_ID="2207"\n'
HOSTNAME = "host-7\n"
MODULE = "orlith.module.sysledger"


def opener(files):
    """`open` that serves the two fixed paths from memory."""
    def open_(path, *args, **kwargs):
        return io.StringIO(files[path])
    return open_


# ---- names of the namespace that unbind themselves mid-call

def once(module, name, value):
    """A callable standing in for the module's `name`: the first call deletes
    the name and returns `value`. It is a generator's __next__ where the
    call takes no arguments, so that nothing but the namespace holds the
    running generator."""
    def generator():
        vars(module).pop(name, None)
        yield value
    return generator().__next__


def unbinding_call(module, name, result):
    def call(*args):
        vars(module).pop(name, None)
        return result(*args) if callable(result) else result
    return call


def configuration():
    return types.SimpleNamespace(configobj={"k": "v"})


@pytest.mark.parametrize("name, make, call, expected", [
    ("get_distro", lambda m: once(m, "get_distro", "v11"), lambda m: m.get_readable_distro(), "V11 2303"),
    ("call_dbus_method", lambda m: unbinding_call(m, "call_dbus_method", UPGRADE_REPLY),
     lambda m: m.get_upgrade_version(), "2303.1"),
    ("open", lambda m: unbinding_call(m, "open", opener({"/etc/os-release": OS_RELEASE})),
     lambda m: (setattr(m, "call_dbus_method", lambda *a: None), m.get_readable_distro())[1], "V10 SP1 2207"),
    ("re", lambda m: types.SimpleNamespace(match=unbinding_call(m, "re", __import__("re").match)),
     lambda m: m.get_readable_distro(), "V10 SP1 2303"),
    ("ConfigurationSingleton", lambda m: once(m, "ConfigurationSingleton", configuration()),
     lambda m: m.Sysledger().config, {"k": "v"}),
], ids=["get_distro", "call_dbus_method", "open", "re", "ConfigurationSingleton"])
def test_a_name_that_unbinds_itself_while_it_runs(bare, caplog, name, make, call, expected):
    setattr(bare, name, make(bare))

    assert call(bare) == expected
    assert name not in vars(bare)
    assert [r for r in caplog.records if r.levelno >= logging.ERROR] == []


def test_open_unbinding_itself_in_get_hostname(bare):
    bare.open = unbinding_call(bare, "open", opener({"/etc/hostname": HOSTNAME}))
    ledger = bare.Sysledger()

    assert ledger.get_hostname() == "host-7"
    assert "open" not in vars(bare)


def test_logging_unbinding_itself_while_it_logs(bare, caplog):
    bare.get_distro = None  # not callable: the error that gets logged
    bare.logging = types.SimpleNamespace(exception=unbinding_call(bare, "logging", logging.exception))

    assert bare.get_readable_distro() == DISTRO_ERROR
    assert [r.exc_info[0] for r in caplog.records] == [TypeError]
    assert "logging" not in vars(bare)


# ---- builtins are the module's, whoever calls

@pytest.mark.parametrize("caller_builtins", [{}, {"open": lambda *args: io.StringIO("caller's own\n")}],
                         ids=["empty", "other-open"])
def test_functions_use_the_real_builtins_from_any_caller(bare, fake, monkeypatch, caller_builtins):
    monkeypatch.setattr(builtins, "open", opener({"/etc/hostname": HOSTNAME, "/etc/os-release": OS_RELEASE}))
    bare.call_dbus_method = lambda *args: None
    ledger = bare.Sysledger()
    namespace = {"ledger": ledger, "distro": bare.get_readable_distro, "__builtins__": caller_builtins}

    exec("hostname = ledger.get_hostname(); release = distro()", namespace)

    assert (namespace["hostname"], namespace["release"]) == ("host-7", "V10 SP1 2207")


# ---- the with statement looks its methods up on the manager's type

class Manager:
    """A file whose instance carries __enter__ and __exit__ of its own, which
    the with statement must not use."""

    def __init__(self, text):
        self.file = io.StringIO(text)
        self.used = []
        self.__enter__ = lambda: self.used.append("instance __enter__")
        self.__exit__ = lambda *exc: self.used.append("instance __exit__")

    def read(self):
        return self.file.read()

    readlines = None  # set per test


class TypeManager(Manager):
    def __enter__(self):
        self.used.append("type __enter__")
        return self

    def __exit__(self, *exc_info):
        self.used.append("type __exit__")


def test_with_uses_the_methods_of_the_managers_type(bare):
    manager = TypeManager(HOSTNAME)
    bare.open = lambda *args: manager

    assert bare.Sysledger().get_hostname() == "host-7"
    assert manager.used == ["type __enter__", "type __exit__"]


def test_methods_reassigned_between_two_statements_are_used(bare):
    # An ordinary class can change: its methods are looked up anew each time.
    class Changing:
        def __enter__(self):
            return io.StringIO("first\n")

        def __exit__(self, *exc_info):
            pass

    bare.open = lambda *args: Changing()
    ledger = bare.Sysledger()
    assert ledger.get_hostname() == "first"

    Changing.__enter__ = lambda self: io.StringIO("second\n")
    assert ledger.get_hostname() == "second"


def reclassing_manager(used):
    """A manager whose __enter__, as it is bound, moves it to another class
    and lets its first class go: the lookup of __exit__ that follows (before
    3.14) must take the class it has then."""
    class Later:
        def __enter__(self):
            return io.StringIO("later\n")

        def __exit__(self, *exc_info):
            used.append("Later.__exit__")

    class Binding:
        def __get__(self, manager, cls):
            manager.__class__ = Later
            return Later.__enter__.__get__(manager, Later)

    class First:
        __enter__ = Binding()

        def __exit__(self, *exc_info):
            used.append("First.__exit__")

    return First()


def test_a_manager_moved_to_another_class_while_its_method_is_bound(bare):
    def with_statement(used):
        with reclassing_manager(used) as f:
            return f.read().strip()

    expected = []
    with_statement(expected)
    used = []
    bare.open = lambda *args: reclassing_manager(used)
    gc.collect()

    assert bare.Sysledger().get_hostname() == "later"
    assert used == expected


def test_a_method_without_get_is_called_as_found_and_kept(bare):
    # A callable object with no __get__ as __exit__: the with statement
    # calls it unbound, and the class's reference stays the class's.
    class Exiting:
        def __init__(self):
            self.calls = []

        def __call__(self, *exc_info):
            self.calls.append(exc_info)

    class Opened:
        __exit__ = Exiting()

        def __enter__(self):
            return io.StringIO(HOSTNAME)

    bare.open = lambda *args: Opened()
    ledger = bare.Sysledger()
    held = sys.getrefcount(Opened.__exit__)

    hostnames = [ledger.get_hostname() for _ in range(5)]
    still_held = sys.getrefcount(Opened.__exit__)

    assert (hostnames, Opened.__exit__.calls, still_held) == (["host-7"] * 5, [(None, None, None)] * 5, held)


def test_managers_of_two_unchanging_types_in_turn(bare):
    # io's types cannot change: their methods are remembered, one type at a
    # time, so alternating makes every statement replace what it remembers.
    managers = [lambda: io.StringIO(" text\n"), lambda: io.BytesIO(b" bytes\n")]
    ledger = bare.Sysledger()
    for i in range(200):
        bare.open = lambda *args, make=managers[i % 2]: make()
        assert ledger.get_hostname() == ("text" if i % 2 == 0 else b"bytes")


class EnterOnly:
    def __enter__(self):
        return self


class ExitOnly:
    def __exit__(self, *exc_info):
        pass


class EnterOnlyOfMain(EnterOnly):
    # From 3.14 the message names the type fully, but for "__main__".
    __module__ = "__main__"


@pytest.mark.parametrize("manager", [Manager(HOSTNAME), EnterOnly(), ExitOnly(), EnterOnlyOfMain()],
                         ids=["instance-methods-only", "no-__exit__", "no-__enter__", "no-__exit__-in-__main__"])
def test_a_manager_without_the_methods_fails_as_with_does(bare, manager):
    def with_statement():
        with manager:
            pass

    with pytest.raises(Exception) as expected:
        with_statement()
    bare.open = lambda *args: manager

    with pytest.raises(Exception) as raised:
        bare.Sysledger().get_hostname()

    assert (type(raised.value), str(raised.value)) == (type(expected.value), str(expected.value))


# ---- a framework module that lacks a name

def import_error(statement, namespace=None):
    with pytest.raises(ImportError) as raised:
        exec(statement, namespace or {})
    e = raised.value
    return str(e), e.name, e.path, getattr(e, "name_from", None)


@pytest.mark.parametrize("path", ["/opt/agent/orlith/module/utils.py", None], ids=["with-file", "no-file"])
@pytest.mark.parametrize("missing", ["get_distro", "call_dbus_method"])
def test_a_missing_framework_name_is_the_interpreters_import_error(fake, fresh, framework, monkeypatch, path,
                                                                  missing):
    stub = framework.module(without=(missing,))
    if path:
        stub.__file__ = path
    monkeypatch.setitem(sys.modules, "orlith.module.utils", stub)
    expected = import_error("from orlith.module.utils import %s" % missing)

    with pytest.raises(ImportError) as raised:
        fresh(MODULE)

    e = raised.value
    assert (str(e), e.name, e.path, getattr(e, "name_from", None)) == expected


def test_a_missing_singleton_is_the_interpreters_import_error(fake, fresh, framework, monkeypatch):
    stub = types.ModuleType("orlith.lib.singleton")
    stub.__file__ = "/opt/agent/orlith/lib/singleton.py"
    monkeypatch.setitem(sys.modules, "orlith.lib.singleton", stub)
    expected = import_error("from orlith.lib.singleton import Singleton")

    for module in (MODULE, "orlith.module.rulebroker.rulebroker"):
        with pytest.raises(ImportError) as raised:
            fresh(module)
        e = raised.value
        assert (str(e), e.name, e.path, getattr(e, "name_from", None)) == expected
