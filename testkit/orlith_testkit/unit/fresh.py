"""The fake binding in place for one test, and fresh module objects on it.

The extension modules use multi-phase init, so every load of one makes a
new module object, with its own state, bound to whatever `dbus` is in
sys.modules at that moment, and with its own Singleton wrapper of its
class, so its own invoker: the modules' real code on the fake, without
touching the module objects that the rest of the run imports.

Nothing of the fake outlives the test (faked() and FreshModules.undo()):

- sys.modules: `dbus` and `dbus.exceptions` are the fake's only during the
  test and are put back afterwards; every module first imported during the
  test that is bound to the fake (holds it, or a module so dropped) is
  dropped from sys.modules, so that a later import binds the real binding;
- the fresh modules are in no sys.modules entry, and the names that
  use_in() pointed at them are put back;
- the fake is closed: whatever kept a fresh module, invoker, connection or
  proxy past the test gets a KitError on its next use, never an answer.
"""

import contextlib
import sys
import types

import pytest

from .. import framework
from ..errors import KitError
from .fake_dbus import FakeDbus
from .loading import load_fresh

MODULES = {"rulebroker": "orlith.module.rulebroker.rulebroker", "sysledger": "orlith.module.sysledger"}
# The names each module gives its callers.
PUBLIC = {"rulebroker": ("PolicyBus", "Rulebroker"),
          "sysledger": ("Sysledger", "get_readable_distro", "get_upgrade_version")}
# The framework module that calls D-Bus itself (call_dbus_method): loaded
# afresh with each fresh module, so that it too reaches the fake.
CALLS_DBUS = "orlith.module.utils"


def _bound_to(module, fake, dropped):
    values = getattr(module, "__dict__", None) or {}
    return any(value is fake or value is fake.exceptions or
               (isinstance(value, types.ModuleType) and value.__name__ in dropped and value is dropped[value.__name__])
               for value in list(values.values()))


def forget_bound(before, fake):
    """Drops from sys.modules every module not in ``before`` that is bound
    to ``fake``, or to a module dropped so; returns their names."""
    dropped = {}
    while True:
        found = [name for name, module in list(sys.modules.items())
                 if name not in before and name not in dropped and _bound_to(module, fake, dropped)]
        if not found:
            return sorted(dropped)
        for name in found:
            dropped[name] = sys.modules.pop(name)


@contextlib.contextmanager
def faked(owner):
    """A FakeDbus as `dbus` in sys.modules for the ``with`` block."""
    before = set(sys.modules)
    fake = FakeDbus(owner)
    with pytest.MonkeyPatch.context() as patch:
        fake.install(patch)
        try:
            yield fake
        finally:
            fake.close()
    forget_bound(before, fake)


class FreshModules:
    """``rulebroker`` and ``sysledger``: module objects of their own, loaded
    on first use with ``dbus`` (the fake) in sys.modules, the framework's
    (the agent's, else the kit's stand-ins) and a fresh orlith.module.utils."""

    def __init__(self, fake):
        self.dbus = fake
        self._loaded = {}
        self._patch = pytest.MonkeyPatch()

    def __getattr__(self, label):
        if label not in MODULES:
            raise AttributeError(label)
        if label not in self._loaded:
            self._loaded[label] = self._load(MODULES[label])
        return self._loaded[label]

    def _load(self, name):
        if sys.modules.get("dbus") is not self.dbus:
            raise KitError("the fake binding is no longer sys.modules['dbus']: load the fresh modules "
                           "within the test that asked for orlith_fake_modules")
        # The stand-ins behind the agent's framework, for this load only
        # where the run did not ask for them (-p orlith_testkit.fallback).
        added = not framework.installed()
        framework.install()
        saved = sys.modules.pop(CALLS_DBUS, None)
        try:
            return load_fresh(name)
        except ImportError as error:
            raise KitError("%s cannot be imported (%s); %s" % (name, error, framework.describe())) from error
        finally:
            if added:
                framework.uninstall()
            sys.modules.pop(CALLS_DBUS, None)
            if saved is not None:
                sys.modules[CALLS_DBUS] = saved

    @property
    def framework(self):
        """Which framework the fresh modules got (framework.origins())."""
        return framework.origins()

    def use_in(self, *namespaces):
        """Points every name in each namespace (a module, or a dict such as
        globals()) that refers to one of the two modules, or to one of
        their public names, at the fresh counterpart, for this test."""
        for namespace in namespaces:
            items = namespace if isinstance(namespace, dict) else vars(namespace)
            replaced = 0
            for key, value in list(items.items()):
                counterpart = self._counterpart(value)
                if counterpart is not None:
                    if isinstance(namespace, dict):
                        self._patch.setitem(namespace, key, counterpart)
                    else:
                        self._patch.setattr(namespace, key, counterpart)
                    replaced += 1
            if not replaced:
                raise KitError("use_in(%s): it holds no name of %s" % (
                    getattr(namespace, "__name__", "a dict"), " or ".join(MODULES.values())))

    def _counterpart(self, value):
        for label, name in MODULES.items():
            real = sys.modules.get(name)
            if real is None:
                continue
            if value is real:
                return getattr(self, label)
            for attribute in PUBLIC[label]:
                if getattr(real, attribute, None) is value:
                    return getattr(getattr(self, label), attribute)
        return None

    def undo(self):
        self._patch.undo()
        self._loaded.clear()
