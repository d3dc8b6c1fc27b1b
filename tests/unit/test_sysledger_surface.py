"""The surface of orlith.module.sysledger: what an import puts into its
namespace and in which order, the functions' names and texts, a failing
import, and arguments refused before any body runs."""

import logging
import re
import sys
import types

import pytest

import orlith.lib.singleton
from support.loading import load_fresh
from support.surface import SYSLEDGER_FUNCTIONS
from support.sysledger_fakes import HOSTNAME_FILE

MODULE = "orlith.module.sysledger"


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
    assert (cls.__name__, cls.__qualname__, cls.__module__) == ("Sysledger", "Sysledger", MODULE)
    assert bare.Sysledger is not cls
    assert all(value is not cls for value in vars(bare).values())
    # The table is the whole surface: every list of the functions derives from it.
    for where, owner in (("module", bare), ("class", cls)):
        defined = [name for name, value in vars(owner).items() if value is not bare.Sysledger
                   and callable(value) and getattr(value, "__module__", None) == MODULE]
        assert defined == [name for kind, name, _, _ in SYSLEDGER_FUNCTIONS if kind == where]


@pytest.mark.parametrize("where, name, qualname, doc", SYSLEDGER_FUNCTIONS,
                         ids=[row[1] for row in SYSLEDGER_FUNCTIONS])
def test_function_surface(bare, where, name, qualname, doc):
    owner = bare if where == "module" else bare.Sysledger.__wrapped__
    function = vars(owner)[name]

    assert (function.__name__, function.__qualname__, function.__module__, function.__doc__) == \
        (name, qualname, MODULE, doc)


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
        load_fresh(MODULE)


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
