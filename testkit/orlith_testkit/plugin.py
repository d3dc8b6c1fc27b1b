"""The test kit's pytest plugin: fixtures, and nothing else.

Registered as the pytest11 entry point "orlith_testkit.plugin" of the
installed package (in a checkout: `-p orlith_testkit.plugin`). It has no
hook and no autouse fixture, and it imports the binding, starts a process
or changes an import only for a test that asks for one of these:

Unit level, no bus:
    orlith_fake_dbus      the recording fake binding, sys.modules['dbus'] for the test
    orlith_fake_modules   fresh rulebroker and sysledger modules on it; .use_in(namespace)

Bus level, the real binding on private daemons:
    orlith_buses          a private system and session dbus-daemon for the whole run
    orlith_service        factory of declared services, each stopped after the test
    orlith_responder      the stand-in policy responder, for the whole run
    orlith_hostnamed      the real systemd-hostnamed, jailed, its setters refused, for the test

Either level:
    orlith_framework      which framework the modules got: the agent's or the kit's stand-ins

A test uses one level or the other: the bus fixtures refuse a test whose
`dbus` is the fake. Everything a fixture starts is stopped when its scope
ends, also after a failure or an interrupt (pytest tears fixtures down
then too), and every process dies with the test process if that is killed.
"""

import os
import sys

import pytest

from . import framework
from .errors import KitError

RULEBROKER = "orlith.module.rulebroker.rulebroker"


def _report_framework(request):
    """Says which framework the test got, in the report of a failed test
    (and of every test with -rA)."""
    node = request.node
    if not getattr(node, "_orlith_framework_reported", False):
        node._orlith_framework_reported = True
        node.add_report_section("setup", "orlith framework", framework.describe())


def _real_binding(fixture):
    """The real binding; a KitError where sys.modules['dbus'] is a fake."""
    from .unit.fake_dbus import FakeDbus

    if isinstance(sys.modules.get("dbus"), FakeDbus):
        raise KitError("%s needs the real binding, but sys.modules['dbus'] is a fake one (orlith_fake_dbus): "
                       "a test uses the unit level or the bus level, not both" % fixture)
    try:
        import dbus
    except ImportError as error:
        raise KitError("%s needs the D-Bus binding: install Debian's python3-dbus (%s)" % (fixture, error)) from None
    return dbus


# ---- unit level ------------------------------------------------------------

@pytest.fixture
def orlith_fake_dbus(request):
    """The recording fake binding (orlith_testkit.unit.fake_dbus.FakeDbus),
    in sys.modules as `dbus` for this test; closed and gone afterwards."""
    from .unit.fresh import faked

    with faked(request.node.nodeid) as fake:
        yield fake


@pytest.fixture
def orlith_fake_modules(orlith_fake_dbus, request):
    """Fresh module objects of both modules bound to orlith_fake_dbus:
    ``.rulebroker``, ``.sysledger``, ``.dbus`` (the fake), ``.framework``;
    ``.use_in(namespace)`` points the agent's names at them for the test."""
    from .unit.fresh import FreshModules

    _report_framework(request)
    modules = FreshModules(orlith_fake_dbus)
    try:
        yield modules
    finally:
        modules.undo()


# ---- bus level -------------------------------------------------------------

@pytest.fixture(scope="session")
def orlith_buses():
    """Buses(system, session): one private system and one private session
    dbus-daemon for the whole run, their addresses in this process's
    DBUS_SYSTEM_BUS_ADDRESS and DBUS_SESSION_BUS_ADDRESS.

    dbus-python keeps one shared SystemBus() connection per process, so the
    system bus must outlive every test that may have connected to it; the
    variables stay pointed at the stopped daemons afterwards, so that a late
    connection fails instead of reaching the machine's own bus."""
    dbus = _real_binding("orlith_buses")
    if getattr(dbus, "Bus", None) is not None and getattr(dbus.Bus, "_shared_instances", None):
        raise KitError("this process connected dbus.SystemBus() or SessionBus() before orlith_buses started, "
                       "so to the machine's own bus: the modules would call that one")
    from .bus.buses import private_buses

    with private_buses() as buses:
        yield buses


@pytest.fixture(scope="session")
def orlith_responder(orlith_buses):
    """The stand-in policy responder on the private system bus, relaying to
    the private session bus, for the whole run."""
    from .bus.responder import Responder

    responder = Responder()
    try:
        yield responder.start()
    finally:
        responder.stop()


def _forget_in_the_shared_invoker(names):
    """The module's own caches (rules, cache) of the invoker that
    Rulebroker() shares, without the names of the services a test stopped:
    a later test that starts one of the same name reaches the new process,
    not a proxy of the old one."""
    module = sys.modules.get(RULEBROKER)
    if module is None or not names:
        return
    try:
        broker = module.Rulebroker()
    except Exception:  # no invoker to be had: none holds a proxy either
        return
    for name in names:
        broker.rules.pop(name, None)
        broker.cache.discard(name)


@pytest.fixture
def orlith_service(orlith_buses, request):
    """Factory: ``orlith_service(name, *members, bus="system", path=...,
    interface=..., token="sample", upgrade_versions=None)`` starts a
    declared service (orlith_testkit.bus.declared) and returns it once it
    owns its name: ``.calls()``, ``.restart()``, ``.stop()``, ``.freeze()``,
    ``.thaw()``. Every one started is stopped after the test."""
    from .bus.declared import DeclaredService

    _real_binding("orlith_service")
    _report_framework(request)
    started = []

    def start(name, *members, bus="system", **options):
        service = DeclaredService(bus, name, *members, **options)
        started.append(service)
        return service.start()

    try:
        yield start
    finally:
        for service in reversed(started):
            service.stop()
        _forget_in_the_shared_invoker([service.name for service in started if service.bus == "system"])


@pytest.fixture
def orlith_hostnamed(orlith_buses, request):
    """The machine's systemd-hostnamed on the private system bus for this
    test: jailed as root, its setters refused by the bus. Stopped after the
    test, and its name released, before the next test starts."""
    from .bus.hostnamed import HOSTNAME_NAME, Hostnamed
    from .bus.processes import wait_until

    dbus = _real_binding("orlith_hostnamed")
    _report_framework(request)
    hostnamed = Hostnamed()
    try:
        yield hostnamed.start()
    finally:
        hostnamed.stop()
        connection = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
        try:
            released = wait_until(lambda: not connection.name_has_owner(HOSTNAME_NAME), 10.0)
        finally:
            connection.close()
        if not released:
            raise KitError("%s was not released within 10 s of its stop" % HOSTNAME_NAME)


@pytest.fixture
def orlith_framework(request):
    """{module: (kind, file)} for orlith.lib.singleton, orlith.lib.deployment
    and orlith.module.utils, kind "agent", "stand-in" or "missing"."""
    _report_framework(request)
    return framework.origins()
