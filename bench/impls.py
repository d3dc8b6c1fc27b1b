"""Loading the implementations under comparison against a given binding.

"cpp" is the built extension module, "twin" the pure-Python twin in
bench/twin/.  Each load is a fresh module object whose `dbus` is the binding
in sys.modules at load time; the modules look `dbus` up in their namespace
at each call, so a case may also swap it afterwards.
"""

import os

from support.loading import binding as binding_entries
from support.loading import imported_as, load_file, load_fresh

BENCH = os.path.dirname(os.path.abspath(__file__))
IMPLS = ("cpp", "twin")

MODULES = {
    "rulebroker": ("orlith.module.rulebroker.rulebroker", "twin/rulebroker.py"),
    "sysledger": ("orlith.module.sysledger", "twin/sysledger.py"),
}


def load(module, impl, binding):
    """A fresh module object of `impl`, importing `binding` as dbus."""
    name, twin_file = MODULES[module]
    with imported_as(binding_entries(binding)):
        if impl == "cpp":
            return load_fresh(name)
        return load_file(os.path.join(BENCH, twin_file), "bench_twin_" + module)
