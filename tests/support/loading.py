"""Fresh module objects of the modules under test.

The modules use multi-phase init, so every load makes a new module object
with its own state, bound to whatever `dbus` is in sys.modules at that
moment: a fake binding of one test, or a pure-Python twin's binding.
"""

import importlib.util


def load_fresh(name):
    """A new module object of the importable module `name`."""
    spec = importlib.util.find_spec(name)
    if spec is None:
        raise ImportError("no module named %r" % (name,))
    return _executed(spec)


def load_file(path, name):
    """A new module object named `name` from the Python file at `path`."""
    return _executed(importlib.util.spec_from_file_location(name, path))


def _executed(spec):
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
