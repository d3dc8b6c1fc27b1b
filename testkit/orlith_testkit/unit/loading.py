"""New module objects of importable modules, standard library only (the
benchmarks load the modules so too, without pytest)."""

import importlib.util


def executed(spec):
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def load_fresh(name):
    """A new module object of the importable module ``name``: for the
    extension modules, one with its own state, bound to whatever `dbus` is
    in sys.modules now."""
    found = importlib.util.find_spec(name)
    if found is None:
        raise ImportError("no module named %r" % (name,))
    return executed(found)
