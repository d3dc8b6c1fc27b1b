"""Fresh module objects of the modules under test and of their twins.

The extension modules use multi-phase init, so every load makes a new
module object with its own state, bound to whatever `dbus` is in
sys.modules at that moment: a test's fake binding, the benchmarks' fast
one, or the real binding.
"""

import importlib.util
import os

from support.project import TWINS


def load_fresh(name):
    """A new module object of the importable module `name`."""
    found = importlib.util.find_spec(name)
    if found is None:
        raise ImportError("no module named %r" % (name,))
    return _executed(found)


def load_file(path, name):
    """A new module object named `name` from the Python file at `path`."""
    return _executed(importlib.util.spec_from_file_location(name, path))


def load_twin(kind):
    """A new module object of the pure-Python twin of "rulebroker" or
    "sysledger" (bench/twin/), named twin_<kind>."""
    return load_file(os.path.join(TWINS, kind + ".py"), "twin_" + kind)


def _executed(found):
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module
