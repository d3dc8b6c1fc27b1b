"""Loading the implementations under comparison against a given binding.

"cpp" is the built extension module, "twin" the pure-Python twin in
bench/twin/.  Each load is a fresh module object whose `dbus` is the binding
in sys.modules at load time; the modules look `dbus` up in their namespace
at each call, so a case may also swap it afterwards.
"""

import importlib.util
import os
import sys

BENCH = os.path.dirname(os.path.abspath(__file__))
IMPLS = ("cpp", "twin")

MODULES = {
    "rulebroker": ("orlith.module.rulebroker.rulebroker", "twin/rulebroker.py"),
    "sysledger": ("orlith.module.sysledger", "twin/sysledger.py"),
}


def _spec(module, impl):
    name, twin_file = MODULES[module]
    if impl == "cpp":
        spec = importlib.util.find_spec(name)
        if spec is None:
            raise ImportError("no built module %s on sys.path" % name)
        return spec
    return importlib.util.spec_from_file_location("bench_twin_" + module,
                                                  os.path.join(BENCH, twin_file))


def available(module):
    """Whether the C++ module is built (the twin always is)."""
    try:
        return importlib.util.find_spec(MODULES[module][0]) is not None
    except ImportError:
        return False


def load(module, impl, binding):
    """A fresh module object of `impl`, importing `binding` as dbus."""
    saved = {k: sys.modules.get(k) for k in ("dbus", "dbus.exceptions")}
    sys.modules["dbus"] = binding
    sys.modules["dbus.exceptions"] = binding.exceptions
    try:
        spec = _spec(module, impl)
        loaded = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(loaded)
        return loaded
    finally:
        for key, value in saved.items():
            if value is None:
                sys.modules.pop(key, None)
            else:
                sys.modules[key] = value
