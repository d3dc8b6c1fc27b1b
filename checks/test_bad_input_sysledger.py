"""The host identity module with arbitrary arguments and failing helpers:
only Python exceptions come out, the release functions stay within their
fixed texts for ordinary errors, and a good call works afterwards.

Every outside name the module looks up at each call (`open`, `re`,
`get_distro`, `call_dbus_method`, `logging`, `ConfigurationSingleton`,
`dbus`) is replaced in its namespace by a stand-in that first runs the
scripted action (chaos_binding.py) and may hand back any drawn object instead of
its real result: a release code that fails to compare, a reply whose
element fails to print, a file whose __exit__ answers with an object whose
truth test fails, lines that are not texts.
"""

import io
import re
import sys

import pytest
from hypothesis import given
from hypothesis import strategies as st

from chaos_binding import SYSLEDGER_MUTATIONS, ChaosDbus, ChaosLogging
from strategies import CHECK_SETTINGS, built_script, scripts
from support.drawn_values import OBJECTS
from support.loading import load_fresh
from support.names import HOSTNAMED
from support.odd_objects import build
from support.surface import SYSLEDGER_FUNCTIONS
from support.sysledger_fakes import DISTRO_ERROR

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

SCRIPTS = scripts(SYSLEDGER_MUTATIONS)


class ChaosFile:
    def __init__(self, binding, content):
        self._binding = binding
        self.content = content
        self.closed = False

    def _answer(self, real):
        replaced = self._binding.act()
        return replaced[0] if replaced is not None else real

    def __enter__(self):
        return self._answer(self)

    def __exit__(self, *exc_info):
        self.closed = True
        return self._answer(None)

    def read(self):
        return self._answer(self.content)

    def readlines(self):
        return self._answer(io.StringIO(self.content).readlines())


class Harness:
    def __init__(self, monkeypatch):
        binding = self.binding = ChaosDbus().install(monkeypatch)
        self.module = module = load_fresh("orlith.module.sysledger")
        binding.module = module
        self.files = {"/etc/hostname": "host.example\n", "/etc/os-release": 'DEVUD_RELEASE_ID="2204"\n'}
        self.reply = ["2203", " 2203.1 \n"]
        self.opened = []
        configuration = type("Configuration", (), {"configobj": {"configured": True}})()

        def fake_open(path, mode="r"):
            replaced = binding.act()
            if replaced is not None:
                return replaced[0]
            opened = ChaosFile(binding, self.files[path])
            self.opened.append(opened)
            return opened

        def get_distro():
            replaced = binding.act()
            return replaced[0] if replaced is not None else "v101"

        def call_dbus_method(*args):
            replaced = binding.act()
            return replaced[0] if replaced is not None else self.reply

        def configuration_singleton():
            replaced = binding.act()
            return replaced[0] if replaced is not None else configuration

        class ChaosRe:
            @staticmethod
            def match(pattern, text):
                replaced = binding.act()
                return replaced[0] if replaced is not None else re.match(pattern, text)

        module.open, module.get_distro, module.call_dbus_method = fake_open, get_distro, call_dbus_method
        module.ConfigurationSingleton, module.re = configuration_singleton, ChaosRe
        self.logging = module.logging = ChaosLogging(binding)
        self.globals = dict(module.__dict__)
        self.cls = module.Sysledger.__wrapped__
        self.ledger = self.cls()

    def repair(self):
        self.binding.script.clear()
        self.binding.forget_calls()
        for name, value in self.globals.items():
            if self.module.__dict__.get(name, self) is not value:
                setattr(self.module, name, value)

    def check_good_calls(self):
        module = self.module
        assert sys.exc_info() == (None, None, None)
        self.reply = ["2203", " 2203.1 \n"]
        assert module.get_readable_distro() == "V10 SP1 2203"
        assert module.get_upgrade_version() == "2203.1"
        self.reply = None
        assert module.get_readable_distro() == "V10 SP1 2204"
        assert module.get_upgrade_version() == "Unknown"
        assert self.ledger.get_hostname() == "host.example"
        fresh = self.cls()
        assert fresh.config == {"configured": True} and fresh.system_bus is self.binding.bus
        assert (fresh.hostnamed.bus_name, fresh.hostnamed.path) == HOSTNAMED
        assert all(f.closed for f in self.opened)
        self.opened.clear()
        assert sys.exc_info() == (None, None, None)


@pytest.fixture
def harness(monkeypatch):
    return Harness(monkeypatch)


# Every function of the specified surface, and the class called as the agent calls it.
TARGETS = [qualname for _, _, qualname, _ in SYSLEDGER_FUNCTIONS] + ["Sysledger"]


@CHECK_SETTINGS
@given(target=st.sampled_from(TARGETS), other_self=st.booleans(), args=st.lists(OBJECTS, max_size=2),
       kwargs=st.dictionaries(st.sampled_from(["self", "raw_ver", "x"]), OBJECTS, max_size=1),
       script=SCRIPTS)
def test_every_function_survives_bad_input_and_failing_helpers(harness, target, other_self, args, kwargs,
                                                                script):
    module = harness.module
    args = [build(a) for a in args]
    kwargs = {k: build(v) for k, v in kwargs.items()}
    harness.binding.script[:] = built_script(script)
    if target == "Sysledger":
        function, args = harness.cls, args
    elif target.startswith("Sysledger."):
        function = getattr(harness.cls, target.split(".")[1])
        args = [(args[0] if other_self and args else harness.ledger)] + args[1:]
    else:
        function = getattr(module, target)
    harness.logging.records = harness.logging.raised = 0
    try:
        result = function(*args, **kwargs)
    except BaseException as error:
        # An ordinary error gets out of a release function only from its
        # handler: the logging call failed, or `logging` itself was taken away.
        if target in ("get_readable_distro", "get_upgrade_version") and not (args or kwargs) \
                and isinstance(error, Exception):
            assert harness.logging.raised or module.__dict__.get("logging") is not harness.logging, error
    else:
        if target == "get_readable_distro" and result == DISTRO_ERROR or \
                target == "get_upgrade_version" and result == "Unknown":
            assert harness.logging.records == 1
    assert sys.exc_info() == (None, None, None)
    harness.repair()
    harness.check_good_calls()
