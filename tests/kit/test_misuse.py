"""A misuse of the kit fails at once, before anything starts, and says what
to do: a name that is no D-Bus name, a member declared twice, a fixture
without its bus or with the wrong binding, a program that is missing (with
the Debian package that has it)."""

import pytest

from orlith_testkit import DBusError, KitError, Member
from orlith_testkit.bus import buses, hostnamed
from orlith_testkit.bus.declared import DeclaredService
from orlith_testkit.bus.service import Service
from support.inner import FALLBACK, PLUGIN, InnerRun

PATH, IFACE = "/org/orlith/kit", "org.orlith.kit.Iface"


@pytest.mark.parametrize("declare, clue", [
    (lambda: DeclaredService("system", "not a name"), "'not a name' is not a valid D-Bus bus name"),
    (lambda: DeclaredService("system", ":1.42"), "a unique name is the daemon's to give"),
    (lambda: DeclaredService("system", "org.x.Y", path="no-slash"), "'no-slash' is not a valid D-Bus object path"),
    (lambda: DeclaredService("system", "org.x.Y", interface="nodots"), "is not a valid D-Bus interface name"),
    (lambda: DeclaredService("systen", "org.x.Y"), "bus 'system' or 'session', not 'systen'"),
    (lambda: DeclaredService("system", "org.x.Y", Member("Get", "", "s", "a"), Member("Get", "", "s", "b")),
     "declares org.orlith.Sample.Get more than once"),
    (lambda: Member("Get-Status"), "'Get-Status' is not a valid D-Bus member name"),
    (lambda: Member("Get", "zz"), "'zz' is not a valid D-Bus signature"),
    (lambda: Member("Get", "", "s"), "gives 's' but declares no reply"),
    (lambda: Member("Get", "", "s", DBusError("NotAnErrorName", "x")), "a short name is one of"),
    (lambda: DeclaredService("system", "org.x.Y", Member("Get", "", "s", object())), "must be plain values"),
], ids=["bus-name", "unique-name", "path", "interface", "bus-kind", "member-twice", "member-name", "signature",
        "no-reply", "error-name", "unencodable-reply"])
def test_a_wrong_declaration_is_refused_at_once(declare, clue):
    with pytest.raises(KitError) as refused:
        declare()
    assert clue in str(refused.value)


def test_the_same_member_on_two_interfaces_is_no_misuse():
    DeclaredService("system", "org.x.Y", Member("Get", "", "s", "a"), Member("Get", "", "s", "b", interface="org.x.Z"))


def test_a_service_without_the_private_buses_is_refused(monkeypatch):
    monkeypatch.delenv("DBUS_SYSTEM_BUS_ADDRESS", raising=False)

    with pytest.raises(KitError, match="needs the private buses .the fixture orlith_buses"):
        Service(["/bin/true"]).start()
    with pytest.raises(KitError, match="needs the private buses"):
        hostnamed.Hostnamed().start()


@pytest.mark.parametrize("module, attribute, start, package", [
    (buses, "DBUS_DAEMON", lambda: buses.PrivateBus("system").start(), "dbus-daemon"),
    (hostnamed, "HOSTNAMED", lambda: hostnamed.Hostnamed().start(), "systemd"),
], ids=["dbus-daemon", "systemd-hostnamed"])
def test_a_missing_program_is_named_with_its_package(monkeypatch, tmp_path, module, attribute, start, package):
    monkeypatch.setattr(module, attribute, str(tmp_path / "missing"))

    with pytest.raises(KitError) as missing:
        start()
    assert str(missing.value) == "%s is missing: install Debian's %s (apt-get install %s)" % (
        tmp_path / "missing", package, package)


MIXED = """\
    def test_both_levels(orlith_fake_dbus, orlith_service):
        pass


    def test_use_in_outside_its_test(orlith_fake_modules):
        global LATER
        LATER = orlith_fake_modules


    def test_later():
        LATER.rulebroker
    """


def test_a_bus_fixture_in_a_test_with_the_fake_binding_and_fresh_modules_after_their_test(tmp_path):
    status, out = InnerRun(tmp_path, {"test_mixed.py": MIXED}, *PLUGIN, *FALLBACK).run()

    assert status == 1, out
    assert "needs the real binding, but sys.modules['dbus'] is a fake one (orlith_fake_dbus)" in out
    assert "load the fresh modules within the test that asked for orlith_fake_modules" in out
    assert "1 failed, 1 passed, 1 error" in out
