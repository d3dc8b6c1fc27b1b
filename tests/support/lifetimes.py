"""One module object's life, from load to drop, and what it must not leave
behind: shared by the unit test of module lifetimes and by the debug
interpreter's check (checks/lifetimes.py), which also runs it inside
subinterpreters.

A load binds the module to a fresh recording fake binding (and sysledger to
the framework stand-ins), makes an instance of each class and calls one
method; dropping it must free the module object, its classes and the
function type its state holds, which weak references show.
"""

import gc
import weakref

from orlith_testkit.unit.fake_dbus import FakeDbus

from support.loading import binding, imported_as, load_fresh, load_twin


def use(label, module):
    """Makes an instance of each class and calls a method of it."""
    if label == "rulebroker":
        broker = module.Rulebroker()
        broker.get_object("org.orlith.Target", "/org/orlith/Target")
        broker.try_invoke("org.orlith.Target", "/org/orlith/Target", "Member", "org.orlith.Iface", 1)
    else:
        module.Sysledger()
        # The framework's own call would record into the first fake binding
        # it met, for good.
        module.call_dbus_method = lambda *args: ["2303", "2303.1"]
        module.get_upgrade_version()


def load_and_use(label, name, twin=False):
    """A fresh module object (its twin's with ``twin``), used once, and weak
    references to what its state owns: the module, its classes, its
    function type."""
    fake = FakeDbus()
    with imported_as(binding(fake)):
        module = load_twin(label) if twin else load_fresh(name)
        use(label, module)
    held = {"module": module}
    for value in vars(module).values():
        cls = getattr(value, "__wrapped__", value)
        if isinstance(cls, type) and cls.__module__ == module.__name__:
            held["class " + cls.__name__] = cls
            held["function type"] = type(next(v for v in vars(cls).values() if callable(v)))
    return {what: weakref.ref(obj) for what, obj in held.items() if what != "function type" or not twin}


def dropped_cleanly(label, name, loads, twin=False):
    """Loads and drops the module ``loads`` times; what stayed alive after a
    drop, by name (empty when nothing did)."""
    kept = []
    for _ in range(loads):
        refs = load_and_use(label, name, twin)
        gc.collect()
        kept += [what for what, ref in refs.items() if ref() is not None]
    return kept
