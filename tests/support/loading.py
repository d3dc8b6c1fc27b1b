"""Fresh module objects of the modules under test and of their twins.

The extension modules use multi-phase init, so every load makes a new
module object with its own state, bound to whatever `dbus` is in
sys.modules at that moment: a test's fake binding, the benchmarks' fast
one, or the real binding.
"""

import contextlib
import importlib.util
import os
import sys

from orlith_testkit.unit.loading import executed, load_fresh  # noqa: F401 (load_fresh: for the tests)
from support.project import TWINS


@contextlib.contextmanager
def imported_as(modules):
    """sys.modules with ``modules`` (import name -> module) in place for the
    block, and as it was afterwards: what a load in the block binds to."""
    saved = {name: sys.modules.get(name) for name in modules}
    try:
        sys.modules.update(modules)
        yield
    finally:
        for name, module in saved.items():
            if module is None:
                sys.modules.pop(name, None)
            else:
                sys.modules[name] = module


def binding(fake):
    """The sys.modules entries of a binding: `dbus` and `dbus.exceptions`."""
    return {"dbus": fake, "dbus.exceptions": fake.exceptions}


def load_file(path, name):
    """A new module object named `name` from the Python file at `path`."""
    return executed(importlib.util.spec_from_file_location(name, path))


def load_twin(kind):
    """A new module object of the pure-Python twin of "rulebroker" or
    "sysledger" (bench/twin/), named twin_<kind>."""
    return load_file(os.path.join(TWINS, kind + ".py"), "twin_" + kind)
