"""One caller, run on a module and on its pure-Python twin in the same
interpreter, with the whole outcome of each described as plain data that
compares with ==: what each call returned or raised (type, arguments,
__context__ and __cause__ chains), the log records, the calls the fake
binding received, the journal of what the caller's objects were asked, and
how the invoker, the module's namespace and the caller's objects look
afterwards.

A description never runs a caller's code: values are read through their
base types' own methods, journaled objects are named by their labels, and
objects of each side (its module, classes, binding, proxies) by their role,
so that the twin's and the module's descriptions are equal exactly where a
caller could not tell the two apart.
"""

import contextlib
import gc
import logging
import os
import platform
import sys
import types

from hypothesis import HealthCheck, Phase, seed, settings
from hypothesis.database import DirectoryBasedExampleDatabase
from orlith_testkit.unit.fake_dbus import FakeBus, FakeDbus, FakeMember, FakeProxy

from support.journaled import label_of
from support.loading import binding, imported_as
from support.texts import masked

# The bounded run of ./run test: a fixed seed, no database, and a failing
# example reported as found (shrinking one can take minutes). The seed is
# the interpreter's version, so that a run repeats and ./run test-pythons
# meets other callers on each interpreter. ./run check sets
# ORLITH_DIFFERENTIAL_EXAMPLES higher and ORLITH_DIFFERENTIAL_DATABASE to a
# folder of its build tree: a random seed at each run, failing examples
# shrunk and kept there for the next one. On ARM (an emulated interpreter,
# or a host's own, both many times slower) fewer examples.
EXAMPLES = int(os.environ.get("ORLITH_DIFFERENTIAL_EXAMPLES",
                              "40" if platform.machine().startswith(("arm", "aarch")) else "400"))
DATABASE = os.environ.get("ORLITH_DIFFERENTIAL_DATABASE")
SETTINGS = settings(max_examples=EXAMPLES, deadline=None, print_blob=True,
                    database=DirectoryBasedExampleDatabase(DATABASE) if DATABASE else None,
                    phases=list(Phase) if DATABASE else [p for p in Phase if p is not Phase.shrink],
                    suppress_health_check=list(HealthCheck))
SEED = None if DATABASE else int(os.environ.get("ORLITH_DIFFERENTIAL_SEED", "%d%02d%02d" % sys.version_info[:3]))


def generated(test):
    """The differential tests' settings and seed on a hypothesis test."""
    test = SETTINGS(test)
    return test if SEED is None else seed(SEED)(test)

# Sizes past which a description stops: deep and huge values stay cheap.
DEPTH, WIDTH = 5, 24


class Side:
    """One implementation of a module: a fresh module object bound to a
    fake binding of its own (and to the other modules in ``modules``, put
    into sys.modules for the import alone), with the journal its caller's
    objects write into."""

    def __init__(self, role, make, modules=None):
        self.role = role  # "twin" or "module"
        self.fake = FakeDbus()
        self.journal = []
        self.known = {}  # id -> (label, object): objects told apart by identity
        with imported_as(dict(modules or {}, **binding(self.fake))):
            self.module = make()
        self.remember(self.module, "module")
        self.remember(self.fake, "dbus")
        self.remember(self.fake.bus, "bus")

    def remember(self, obj, label):
        """Names ``obj`` by ``label`` in every description (the first label
        given to an object stays)."""
        self.known.setdefault(id(obj), (label, obj))
        return obj

    def text(self, text):
        """A text of a description: object addresses and this side's module
        name masked."""
        return masked(text).replace(self.module.__name__, "<module>")


class Contents:
    """Stands for a journaled object in a description of the state
    afterwards: described by what it holds, not by its label."""

    def __init__(self, obj):
        self.obj = obj


def type_name(cls):
    return type.__dict__["__qualname__"].__get__(cls)


def describe(side, value, depth=DEPTH, seen=(), by_label=True):
    """``value`` as plain data (see the module's doc); with ``by_label``
    false, a journaled object by its contents instead of its label."""
    if type(value) is Contents:
        return describe(side, value.obj, depth, seen, by_label=False)
    label = label_of(value) if by_label else None
    if label is not None:
        return ("journaled", label)
    known = side.known.get(id(value))
    if known is not None and known[1] is value:
        return ("known", known[0])
    kind = type(value)
    if value is None or kind in (bool, int, bytes, complex):
        return (kind.__name__, value)
    if kind is float:
        return ("float", repr(value))
    if kind is str:
        return ("str", side.text(value))
    if depth <= 0:
        return ("deeper", type_name(kind))
    if id(value) in seen:
        return ("cycle", type_name(kind))
    seen = seen + (id(value),)
    inner = lambda item: describe(side, item, depth - 1, seen)  # noqa: E731
    if issubclass(kind, BaseException):
        return describe_exception(side, value, depth)
    if issubclass(kind, FakeProxy):
        return ("proxy", side.fake.proxies.index(value) if value in side.fake.proxies else "foreign")
    if issubclass(kind, FakeMember):
        return ("member", inner(value.proxy), inner(value.member))
    if issubclass(kind, FakeBus):
        return ("another bus",)
    if issubclass(kind, type):
        return ("class", type_name(value))
    if issubclass(kind, types.ModuleType):
        return ("module", side.text(value.__name__))
    if issubclass(kind, types.MethodType):
        return ("method", inner(value.__func__), inner(value.__self__))
    if callable(value) and type_name(kind) in ("function", "builtin_function_or_method"):
        return ("function", side.text(getattr(value, "__qualname__", "?")))
    if issubclass(kind, str):
        return (type_name(kind), side.text(str.__str__(value)))
    if issubclass(kind, bytes):
        return (type_name(kind), bytes.hex(value))
    if issubclass(kind, (list, tuple)):
        items = list(list.__iter__(value) if issubclass(kind, list) else tuple.__iter__(value))
        return (type_name(kind), len(items), [inner(item) for item in items[:WIDTH]])
    if issubclass(kind, dict):
        items = list(dict.items(value))
        return (type_name(kind), len(items), [(inner(k), inner(v)) for k, v in items[:WIDTH]])
    if issubclass(kind, (set, frozenset)):
        each = set.__iter__ if issubclass(kind, set) else frozenset.__iter__
        items = sorted((inner(item) for item in each(value)), key=repr)
        return (type_name(kind), len(items), items[:WIDTH])
    try:
        state = object.__getattribute__(value, "__dict__")
    except AttributeError:
        return ("object", type_name(kind))
    # A journaled object's own bookkeeping is no part of what it holds.
    shown = [(k, v) for k, v in dict.items(state) if k not in ("label", "journal", "behaviours")]
    return ("object", type_name(kind), [(k, inner(v)) for k, v in shown[:WIDTH]])


def describe_exception(side, error, depth=DEPTH):
    """An exception: its class, arguments, and the chains it carries."""
    chained = lambda other: describe_exception(side, other, depth - 1) if other is not None and depth > 0 else None  # noqa: E731
    return ("exception", type_name(type(error)), describe(side, error.args, depth - 1),
            chained(error.__cause__), chained(error.__context__), error.__suppress_context__)


RECURSION_TEXT = "maximum recursion depth exceeded"


def recursed(error):
    """Whether ``error``, or any error of its whole chain, is a
    RecursionError: a description shows only the first few links."""
    seen, pending = set(), [error]
    while pending:
        error = pending.pop()
        if not isinstance(error, BaseException) or id(error) in seen:
            continue
        if isinstance(error, RecursionError):
            return True
        seen.add(id(error))
        pending += [error.__cause__, error.__context__]
    return False


def forget_tracebacks(error, depth=8):
    """Drops the tracebacks of an error and of its chain: a caller's
    objects that only the twin's frames hold are freed now, as the
    module's own references were when its calls returned."""
    while error is not None and depth > 0:
        error.__traceback__ = None
        if error.__cause__ is not None:
            forget_tracebacks(error.__cause__, depth - 1)
        error, depth = error.__context__, depth - 1


class Records(logging.Handler):
    """Keeps each record as a description, made when it is written; the
    record itself (and the traceback it may hold) is not kept."""

    def __init__(self, side):
        super().__init__(logging.DEBUG)
        self.side = side
        self.seen = []
        self.recursion = False

    def handle(self, record):
        exc = record.exc_info[1] if record.exc_info else None
        self.recursion = self.recursion or recursed(exc) or recursed(record.msg) or (
            type(record.msg) is str and RECURSION_TEXT in record.msg)
        self.seen.append((record.levelno, describe(self.side, record.msg), describe(self.side, record.args),
                          describe_exception(self.side, exc) if exc is not None else None))
        return True

    def emit(self, record):  # pragma: no cover - handle() does the work
        pass


@contextlib.contextmanager
def only_handler(handler):
    """``handler`` alone on the root logger at DEBUG (pytest's own capture
    would format the records, running a caller's __str__), and no automatic
    collection: a caller's __del__ runs only where the journal expects it.
    What exists already is frozen out of the collections, which then look
    at what the calls made alone, and take no time."""
    root = logging.getLogger()
    saved_handlers, saved_level = root.handlers[:], root.level
    root.handlers[:] = [handler]
    root.setLevel(logging.DEBUG)
    collecting = gc.isenabled()
    gc.disable()
    gc.freeze()
    try:
        yield handler
    finally:
        gc.unfreeze()
        root.handlers[:] = saved_handlers
        root.setLevel(saved_level)
        if collecting:
            gc.enable()


def outcome(side, calls, after):
    """Runs each of ``calls`` (functions of no argument) on ``side`` and
    describes the whole outcome; ``after()`` gives the state to describe
    once they ran, as (name, object) pairs."""
    results, recursion = [], False
    with only_handler(Records(side)) as records:
        for index, call in enumerate(calls):
            try:
                results.append(("returned", describe(side, call())))
            except KeyboardInterrupt:
                raise
            except BaseException as error:  # noqa: B902 - the caller's own BaseException subclasses too
                results.append(("raised", describe_exception(side, error)))
                recursion = recursion or recursed(error)
                forget_tracebacks(error)
                del error
            gc.collect()
            side.journal.append(("call ended", index))
        state = [(name, describe(side, value)) for name, value in after()]
    # "recursion": whether a RecursionError came up anywhere, caught or not.
    return {"results": results, "records": records.seen,
            "binding": [describe(side, call) for call in side.fake.calls],
            "journal": list(side.journal), "after": state,
            "recursion": recursion or records.recursion or RECURSION_TEXT in repr(results)}


def differences(twin, ours):
    """The parts of two outcomes that differ, as readable lines."""
    lines = []
    for part in twin:
        if twin[part] != ours[part]:
            lines.append("%s differ:\n  twin:   %r\n  module: %r" % (part, twin[part], ours[part]))
    return lines
