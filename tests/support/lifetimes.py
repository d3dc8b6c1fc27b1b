"""One module object's life, from load to drop, and what it must not leave
behind: shared by the unit test of module lifetimes and by the debug
interpreter's check (checks/lifetimes.py), which also runs it inside
subinterpreters.

A load binds the module to a fresh recording fake binding (and sysledger to
the framework stand-ins), makes an instance of each class, calls one method
and gives a method of each class attributes; dropping it must free the
module object, its classes, their methods with what their attributes hold,
and the function type its state holds, which weak references show.
"""

import builtins
import gc
import sys
import types
import weakref

from orlith_testkit.unit.fake_dbus import FakeDbus

from support.loading import binding, imported_as, load_fresh, load_twin


# What a load's calls name: the values that the module's remembered log
# headings keep until the module is dropped. Made at run time, not
# interned: a literal is shared with every other module that spells it,
# whose objects the collector may free while the references are counted.
TARGET = tuple("".join(parts) for parts in (
    ("org.orlith.", "Target"), ("/org/orlith/", "Target"), ("Mem", "ber"), ("org.orlith.", "Iface")))


def use(label, module):
    """Makes an instance of each class and calls a method of it."""
    if label == "rulebroker":
        broker = module.Rulebroker()
        broker.get_object(*TARGET[:2])
        broker.try_invoke(*TARGET, 1)
        broker.try_invoke(*TARGET, 1, True)  # relayed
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
            method = next(v for v in vars(cls).values() if callable(v))
            held["function type"] = type(method)
            # What a decorator may leave on a function: attributes, one of
            # them leading back to the module (a cycle through the
            # function's __dict__), and a weak reference to it.
            method.module_again = module
            held["a function's attribute of " + cls.__name__] = method.payload = Payload()
            held["method " + cls.__name__] = method
    return {what: weakref.ref(obj) for what, obj in held.items() if what != "function type" or not twin}


class Payload:
    """A caller's object, which a weak reference can follow."""


def dropped_cleanly(label, name, loads, twin=False):
    """Loads and drops the module ``loads`` times; what stayed alive after a
    drop, by name (empty when nothing did)."""
    kept = []
    for _ in range(loads):
        refs = load_and_use(label, name, twin)
        gc.collect()
        kept += [what for what, ref in refs.items() if ref() is not None]
    return kept


def file_name_after_drop(label, name):
    """The file name that the functions' __code__ of a loaded module carry,
    once the module and everything it made are dropped: the module state's
    template of that __code__ shares it with them."""
    refs = load_and_use(label, name)
    method = next(ref() for what, ref in refs.items() if what.startswith("method "))
    file_name = method.__code__.co_filename
    del method
    gc.collect()
    return file_name


def references_kept(label, name, loads):
    """What ``loads`` more loads and drops add to the references of the
    objects every load shares: the builtins' namespace and types.MethodType
    (which a module's state holds), the values its calls passed."""
    shared = {"the builtins' namespace": vars(builtins), "types.MethodType": types.MethodType}
    if label == "rulebroker":
        shared.update((repr(value), value) for value in TARGET)
    # An immortal object's count (types.MethodType's from 3.12) moves with
    # the increments of code built for 3.8, whose releases the interpreter
    # skips: it shows no leak, so it is left out.
    shared = {what: each for what, each in shared.items() if sys.getrefcount(each) < IMMORTAL}
    dropped_cleanly(label, name, 2)  # what only the first loads fill
    before = {what: sys.getrefcount(each) for what, each in shared.items()}
    dropped_cleanly(label, name, loads)
    after = {what: sys.getrefcount(each) for what, each in shared.items()}
    # A leak only adds; a count that falls was a holder from before the
    # first load (a record, a traceback) that the collector freed meanwhile.
    return {what: after[what] - before[what] for what in shared if after[what] > before[what]}


# Far above any real count; an immortal object's is 2**30 or more.
IMMORTAL = 2 ** 29
