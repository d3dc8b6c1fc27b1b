"""The kit's unit level: the modules' real code on its recording fake binding,
replies as scripted, calls recorded exactly, and nothing of it left after
the test that asked for it."""

import json
import sys

import pytest

from orlith_testkit import DBusError, KitError
from orlith_testkit.unit.fake_dbus import Relayed
from orlith_testkit.unit.fresh import faked
from support.inner import FALLBACK, PLUGIN, InnerRun
from support.names import RESPONDER_NAME, SEARCH_RESULTS, UPGRADE_CALL, B, I, M, P


@pytest.fixture
def broker(orlith_fake_modules):
    return orlith_fake_modules.rulebroker.Rulebroker()


def test_the_fresh_modules_are_bound_to_the_fake_and_to_nothing_else(orlith_fake_modules, orlith_fake_dbus):
    fresh = orlith_fake_modules.rulebroker
    real = sys.modules.get(fresh.__name__)

    assert fresh.dbus is orlith_fake_dbus is orlith_fake_modules.dbus is sys.modules["dbus"]
    assert fresh is not real and (real is None or real.dbus is not orlith_fake_dbus)
    assert fresh.Rulebroker().system_bus is orlith_fake_dbus.bus
    assert orlith_fake_modules.framework["orlith.lib.singleton"][0] in ("agent", "stand-in")


@pytest.mark.parametrize("outcomes, seen", [
    (["enforcing"], ["enforcing"] * 3),
    (["a", "b"], ["a", "b", "b"]),
    ([DBusError("NoReply"), "back"], [("org.freedesktop.DBus.Error.NoReply", "Did not receive a reply"), "back", "back"]),
    ([DBusError("ServiceUnknown")], [("org.freedesktop.DBus.Error.ServiceUnknown",
                                      "The name %s was not provided by any .service files" % B)] * 3),
    ([DBusError("org.example.Error.Locked", "locked by {member}")], [("org.example.Error.Locked", "locked by M")] * 3),
    ([lambda value, **options: value.upper()], ["X"] * 3),
], ids=["value", "sequence", "error-then-value", "error-names-the-call", "own-error", "callable"])
def test_replies_and_errors_come_as_scripted(broker, orlith_fake_dbus, outcomes, seen):
    orlith_fake_dbus.reply(B, P, "M", *outcomes)

    got = []
    for _ in range(3):
        try:
            got.append(broker.invoke(B, P, "M", I, "x"))
        except Exception as error:
            got.append((error.get_dbus_name(), error.get_dbus_message()))
    assert len(got) == len(seen)
    for outcome, wanted in zip(got, seen):
        if isinstance(wanted, tuple):  # (error name, the start of its message)
            assert outcome[0] == wanted[0] and outcome[1].startswith(wanted[1]), outcome
        else:
            assert outcome == wanted


def test_an_error_is_the_bindings_own_class_and_a_new_one_each_time(broker, orlith_fake_dbus):
    orlith_fake_dbus.reply(B, P, M, DBusError("AccessDenied"))

    raised = []
    for _ in range(2):
        with pytest.raises(orlith_fake_dbus.exceptions.DBusException) as caught:
            broker.invoke(B, P, M, I, "x")
        raised.append(caught.value)
    assert raised[0] is not raised[1]
    assert str(raised[0]).startswith("org.freedesktop.DBus.Error.AccessDenied: ")
    assert broker.try_invoke(B, P, M, I, "x") == -1


def test_calls_are_recorded_exactly_with_their_options(broker, orlith_fake_dbus):
    broker.invoke(B, P, M, I, "x")
    broker.get_status(B, P, I)
    broker.invoke_multi_parameters(B, P, M, I, ["a", 1])

    assert orlith_fake_dbus.member_calls() == [
        (B, P, M, ("x",), {"dbus_interface": I, "timeout": 5}),
        (B, P, "GetStatus", (None,), {"dbus_interface": I, "timeout": 5}),
        (B, P, M, ("a", 1), {"dbus_interface": I, "timeout": 5}),
    ]
    assert orlith_fake_dbus.member_calls()[0].options == {"dbus_interface": I, "timeout": 5}
    assert orlith_fake_dbus.get_object_calls() == [(B, P)]


def test_a_relay_is_recorded_decoded_and_answered_by_its_targets_script(broker, orlith_fake_dbus):
    orlith_fake_dbus.reply(SEARCH_RESULTS, P, "Search", "found", session=True)

    assert broker.invoke_multi_parameters(SEARCH_RESULTS, P, "Search", I, ["a", "b"], is_session_bus=True) == "found"
    assert broker.invoke(B, P, M, I, "x", is_session_bus=True) == ("reply", "middleman", (json.dumps(
        {"bus_name": B, "object_path": P, "method_name": M, "interface": I, "parameters": ["x"]}),))

    relayed = orlith_fake_dbus.relayed()
    assert relayed == [
        Relayed({"bus_name": SEARCH_RESULTS, "object_path": P, "method_name": "Search", "interface": I,
                 "parameters": ["a", "b"]}, {"dbus_interface": RESPONDER_NAME, "timeout": 9.9}),
        Relayed({"bus_name": B, "object_path": P, "method_name": M, "interface": I, "parameters": ["x"]},
                {"dbus_interface": RESPONDER_NAME, "timeout": 5}),
    ]
    assert list(relayed[0].request) == ["bus_name", "object_path", "method_name", "interface", "parameters"]


def test_the_framework_call_of_a_fresh_sysledger_goes_through_the_fake_too(orlith_fake_modules, orlith_fake_dbus):
    orlith_fake_dbus.reply(UPGRADE_CALL[0], UPGRADE_CALL[1], UPGRADE_CALL[3], ("2403.1", " 2024.06.01 "))

    assert orlith_fake_modules.sysledger.get_upgrade_version() == "2024.06.01"
    assert (UPGRADE_CALL[0], UPGRADE_CALL[1]) in orlith_fake_dbus.get_object_calls()


def test_use_in_points_the_agents_names_at_the_fresh_modules_for_the_test(orlith_fake_modules, monkeypatch):
    from orlith.module import sysledger
    from orlith.module.rulebroker import rulebroker

    agent = {"Rulebroker": rulebroker.Rulebroker, "rulebroker": rulebroker,
             "get_readable_distro": sysledger.get_readable_distro, "other": 1}
    orlith_fake_modules.use_in(agent)

    assert agent == {"Rulebroker": orlith_fake_modules.rulebroker.Rulebroker, "rulebroker": orlith_fake_modules.rulebroker,
                     "get_readable_distro": orlith_fake_modules.sysledger.get_readable_distro, "other": 1}
    orlith_fake_modules.undo()
    assert agent["Rulebroker"] is rulebroker.Rulebroker and agent["rulebroker"] is rulebroker
    with pytest.raises(KitError, match="holds no name of"):
        orlith_fake_modules.use_in({"other": 1})


def test_a_module_first_imported_while_faked_and_bound_to_the_fake_is_forgotten(tmp_path, monkeypatch):
    for name, source in [("bound_here", "import dbus\n"), ("uses_bound", "import bound_here\n"),
                         ("unbound_here", "import os\n")]:
        (tmp_path / (name + ".py")).write_text(source)
    monkeypatch.syspath_prepend(str(tmp_path))
    before = sys.modules.get("dbus")

    with faked("this test") as fake:
        import bound_here  # noqa: F401
        import unbound_here  # noqa: F401
        import uses_bound  # noqa: F401
        assert bound_here.dbus is fake

    assert sys.modules.get("dbus") is before
    assert "unbound_here" in sys.modules
    assert "bound_here" not in sys.modules and "uses_bound" not in sys.modules
    with pytest.raises(KitError, match="used after that test ended"):
        fake.SystemBus()
    monkeypatch.delitem(sys.modules, "unbound_here")


LEAKING = """\
    import sys

    from orlith.module.rulebroker.rulebroker import Rulebroker

    KEPT = []


    def test_keeps_what_it_should_not(orlith_fake_modules):
        orlith_fake_modules.use_in(globals())
        broker = Rulebroker()
        broker.invoke("org.x.A", "/a", "M", "org.x.I", "x")
        KEPT.extend([broker, broker.rules["org.x.A"].objects["/a"], orlith_fake_modules.rulebroker])


    def test_a_later_test_meets_nothing_of_the_fake():
        import orlith_testkit.unit.fake_dbus as fakes

        real = sys.modules["orlith.module.rulebroker.rulebroker"]
        assert Rulebroker is real.Rulebroker and not isinstance(real.dbus, fakes.FakeDbus)
        assert not isinstance(sys.modules.get("dbus"), fakes.FakeDbus)
        assert [name for name, module in list(sys.modules.items())
                if any(isinstance(value, fakes.FakeDbus) for value in list(vars(module).values()))] == []
        broker, proxy, module = KEPT
        for use in (lambda: broker.invoke("org.x.A", "/a", "M", "org.x.I", "x"), lambda: proxy.M(),
                    lambda: module.Rulebroker().get_object("org.x.B", "/b")):
            try:
                use()
            except Exception as error:
                assert "was used after that test ended" in str(error), error
            else:
                raise AssertionError("a kept object still answered")
    """


def test_nothing_of_the_fake_answers_after_its_test(tmp_path):
    status, out = InnerRun(tmp_path, {"test_leaking.py": LEAKING}, *PLUGIN, *FALLBACK).run()

    assert status == 0, out
    assert "2 passed" in out


def test_the_fake_works_without_the_real_binding(monkeypatch):
    # As on an interpreter that has no binding: the kit's own class, same interface.
    from orlith_testkit import errors

    monkeypatch.setitem(sys.modules, "dbus", None)
    monkeypatch.setitem(sys.modules, "dbus.exceptions", None)
    mirrored = errors.binding_exception()
    error = DBusError("NoReply").exception()
    assert mirrored.__module__ == "orlith_testkit.errors"
    assert isinstance(error, mirrored) and error.get_dbus_name() == "org.freedesktop.DBus.Error.NoReply"
    assert str(error).startswith("org.freedesktop.DBus.Error.NoReply: Did not receive a reply")
    with pytest.raises(KitError, match="a short name is one of"):
        DBusError("NoSuchThing")
