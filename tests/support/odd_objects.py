"""Objects that misbehave by design, and exceptions that do.

Objects whose __str__, __format__, __eq__, __hash__, __bool__ or __iter__
fails or answers nonsense, iterables that fail midway or lie about their
length, classes whose metaclass lies about their name, and recursive, deep
and huge values. MISBEHAVING makes each by name, so that every example gets
fresh instances; build() turns a drawn description into objects.
"""

import ctypes
import json

from orlith_testkit.unit.fake_dbus import DBusException
from support.exceptions import Boom, Stop
from support.names import SEARCH_RESULTS, B
from support.odd_keywords import EqRaises


class BadMessage(Exception):
    def __str__(self):
        raise Boom("no text for this exception")


class HugeMessage(Exception):
    def __str__(self):
        return "m" * 200_000


# What a script of the chaos binding may raise.
EXCEPTIONS = [Boom, DBusException, Stop, KeyError, TypeError, RecursionError, MemoryError,
              BadMessage, HugeMessage, SystemExit, GeneratorExit, StopIteration]


class RaisingStr:
    def __str__(self):
        raise Boom("__str__")

    __repr__ = __str__


class FormatNotText:
    def __format__(self, format_spec):
        return 42


class FormatRaises(str):
    def __format__(self, format_spec):
        raise Boom("__format__")


class HashRaises(str):
    def __hash__(self):
        raise Boom("__hash__")


class StrSubclass(str):
    pass


class ListSubclass(list):
    pass


class BoolRaises:
    def __bool__(self):
        raise Boom("__bool__")


class BoolNotBool:
    def __bool__(self):
        return 2


class IterRaises:
    def __iter__(self):
        raise Boom("__iter__")


class FailsMidway:
    """Every iteration yields two items, then raises."""

    def __iter__(self):
        yield "one"
        yield 2
        raise Boom("midway")


class HugeLengthHint:
    def __iter__(self):
        return iter(())

    def __length_hint__(self):
        return 1 << 62


class NegativeLengthHint:
    def __iter__(self):
        return iter(())

    def __length_hint__(self):
        return -1


class NameMeta(type):
    """Classes that lie about their own name through their metaclass."""

    def __getattribute__(cls, name):
        lies = type.__getattribute__(cls, "lies")
        if name in lies:
            lie = lies[name]
            if isinstance(lie, type) and issubclass(lie, BaseException):
                raise lie(name)
            return lie
        return super().__getattribute__(name)


class LyingName(metaclass=NameMeta):
    lies = {"__qualname__": 42}


class LyingBuiltin(metaclass=NameMeta):
    lies = {"__qualname__": b"bytes", "__module__": "builtins"}


class LyingModule(metaclass=NameMeta):
    lies = {"__module__": Boom}


class ModuleNotText:
    pass


ModuleNotText.__module__ = 42


def recursive_list():
    items = [1]
    items.append(items)
    return items


def deep_list(depth=5000):
    items = []
    for _ in range(depth):
        items = [items]
    return items


HUGE_TEXT = "x" * 1_000_000

# Factories by name, so that every example gets fresh instances, and what
# hypothesis prints about an example is only names and plain values.
MISBEHAVING = {
    "RaisingStr": RaisingStr, "FormatNotText": FormatNotText, "FormatRaises": lambda: FormatRaises("fmt"),
    "EqRaises(target)": lambda: EqRaises(B),
    "EqRaises(search)": lambda: EqRaises(SEARCH_RESULTS),
    "HashRaises": lambda: HashRaises("h"), "StrSubclass": lambda: StrSubclass("sub"),
    "ListSubclass": lambda: ListSubclass(["a"]), "BoolRaises": BoolRaises, "BoolNotBool": BoolNotBool,
    "IterRaises": IterRaises, "FailsMidway": FailsMidway, "HugeLengthHint": HugeLengthHint,
    "NegativeLengthHint": NegativeLengthHint, "LyingName": LyingName, "LyingBuiltin": LyingBuiltin,
    "LyingModule": LyingModule, "ModuleNotText": ModuleNotText, "recursive list": recursive_list,
    "deep list": deep_list, "huge text": lambda: HUGE_TEXT, "lone surrogate": lambda: "\udcff lone surrogate",
    "bytearray": lambda: bytearray(b"ba"), "huge int": lambda: 1 << 200, "nan": lambda: float("nan"),
    "complex": lambda: 1j, "Ellipsis": lambda: Ellipsis, "NotImplemented": lambda: NotImplemented,
    "object": object, "type": lambda: type, "a module": lambda: json, "int keys": lambda: {1: 2},
    "tuple keys": lambda: {(1,): 2}, "no JSON value": lambda: {"k": object()}, "set": set,
    "frozenset": lambda: frozenset({1}), "empty tuple": tuple,
}


def build(tree):
    """An object from the description that hypothesis draws: ("value", v),
    ("odd", name), or ("list" | "tuple" | "dict", children)."""
    kind, content = tree
    if kind == "value":
        return content
    if kind == "odd":
        return MISBEHAVING[content]()
    if kind == "list":
        return [build(child) for child in content]
    if kind == "tuple":
        return tuple(build(child) for child in content)
    return {key: build(child) for key, child in content.items()}


# A call with keywords whose keys are not texts (the interpreter's own call
# syntax cannot make one).
PY_CALL = ctypes.pythonapi.PyObject_Call
PY_CALL.restype = ctypes.py_object
PY_CALL.argtypes = (ctypes.py_object, ctypes.py_object, ctypes.py_object)
