"""Fresh module objects bound to a recording fake binding.

Each test loads its own module object (multi-phase init makes every load a
new one), so the `dbus` it imported is the fake of that test and its
Singleton hands out a fresh invoker. The sysledger module also gets stubs of
the framework and of `open` (tests/support/sysledger_fakes.py).
"""

import sys

import pytest

from orlith_testkit.unit.fake_dbus import FakeDbus
from support.loading import load_fresh, load_twin
from support.recording import recording
from support.sysledger_fakes import Files, Framework


@pytest.fixture
def fake(monkeypatch):
    return FakeDbus().install(monkeypatch)


@pytest.fixture(autouse=True)
def forget_modules_bound_to_a_fake():
    """A module first imported during a test while the fake was `dbus` (the
    framework stand-in orlith.module.utils imports it at its own import)
    would keep the fake for the rest of the run: such modules are dropped
    from sys.modules afterwards, so a later import binds the real binding."""
    before = set(sys.modules)
    yield
    for name in set(sys.modules) - before:
        if isinstance(getattr(sys.modules[name], "dbus", None), FakeDbus):
            del sys.modules[name]


@pytest.fixture
def fresh():
    """load_fresh, for tests that import under their own sys.modules."""
    return load_fresh


@pytest.fixture
def rulebroker(fake):
    return load_fresh("orlith.module.rulebroker.rulebroker")


@pytest.fixture
def twin(fake):
    """The pure-Python twin of the rulebroker module (the benchmarks' own),
    as Python itself evaluates the same code."""
    return load_twin("rulebroker")


@pytest.fixture
def broker(rulebroker, fake):
    instance = rulebroker.Rulebroker()
    fake.calls.clear()
    return instance


@pytest.fixture
def spy(broker):
    """spy(name) replaces broker.<name> on the instance, which the methods
    that call on self must reach; gives (the calls it got as (args, kwargs),
    the answer it gives to each)."""
    def install(name):
        seen, answer = [], object()
        setattr(broker, name, recording(seen, answer))
        return seen, answer
    return install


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
