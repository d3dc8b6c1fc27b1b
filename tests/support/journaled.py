"""A caller's objects with behaviours of their own, each of which writes
what it was asked into a journal: str, tuple, list and dict subclasses with
their own __eq__, __hash__, __iter__, __getitem__; a class with only
__getitem__; truth tests that raise; objects whose __del__ runs code;
properties and PropertyMocks on a subclass.

The differential tests build one set per implementation, each with its own
journal, from the same description, and compare the journals: the order
and number of the dunder calls is something a caller can see.

Every object carries its label in its own __dict__, so that a description
(oracle.describe) names it without calling any of its methods.
"""

import sys
import unittest.mock

from support.exceptions import Boom


def type_attribute(obj, attribute):
    """``type(obj).<attribute>`` as `type` itself answers it, past whatever
    a metaclass claims."""
    return type.__dict__[attribute].__get__(type(obj))


def label_of(obj):
    """The label of a journaled object, read past its own methods; None
    for any other object."""
    if type_attribute(obj, "__module__") != __name__:
        return None
    return object.__getattribute__(obj, "__dict__").get("label")


def brief(obj):
    """What a journal entry says of an argument: a label, a plain value, or
    a type name; never runs the argument's code."""
    label = label_of(obj)
    if label is not None:
        return label
    if obj is None or type(obj) in (str, int, bool, float, bytes):
        return obj
    return type_attribute(obj, "__name__")


class Journaled:
    """The label and the journal, kept in the instance's __dict__."""

    def _note(self, *entry):
        state = object.__getattribute__(self, "__dict__")
        state["journal"].append((state["label"],) + entry)

    def _has(self, behaviour):
        return behaviour in object.__getattribute__(self, "__dict__")["behaviours"]


def journaled(cls, value, label, journal, behaviours=(), **extra):
    """An instance of ``cls`` holding ``value`` (for the builtin bases), with
    its label, journal and behaviours."""
    obj = cls.__new__(cls, value) if value is not None else cls.__new__(cls)
    state = object.__getattribute__(obj, "__dict__")
    state.update(label=label, journal=journal, behaviours=frozenset(behaviours), **extra)
    for base in (list, dict, set):
        if isinstance(obj, base):
            base.__init__(obj, value)
    return obj


class Text(Journaled, str):
    """A str subclass. Behaviours: "eq-raises", "eq-other" (equal to the text
    in `other` rather than its own), "eq-never", "hash-raises", "hash-constant",
    "format-own", "str-own", "strip-own"."""

    def __eq__(self, other):
        self._note("__eq__", brief(other))
        if self._has("eq-raises"):
            raise Boom("__eq__ of %s" % str.__str__(self))
        if self._has("eq-never"):
            return False
        if self._has("eq-other"):
            return str.__eq__(object.__getattribute__(self, "__dict__")["other"], other)
        return str.__eq__(self, other)

    def __ne__(self, other):
        self._note("__ne__", brief(other))
        return str.__ne__(self, other)

    def __hash__(self):
        self._note("__hash__")
        if self._has("hash-raises"):
            raise Boom("__hash__ of %s" % str.__str__(self))
        if self._has("hash-constant"):
            return 7
        if self._has("eq-other"):
            return str.__hash__(object.__getattribute__(self, "__dict__")["other"])
        return str.__hash__(self)

    def __format__(self, spec):
        self._note("__format__", spec)
        if self._has("format-own"):
            return "<formatted %s>" % str.__str__(self)
        return str.__format__(self, spec)

    def __str__(self):
        self._note("__str__")
        if self._has("str-own"):
            return "<str of %s>" % str.__str__(self)
        return str.__str__(self)

    def strip(self, *chars):
        self._note("strip", chars)
        if self._has("strip-own"):
            return str.__str__(self).strip(*chars) + "!"
        return str.strip(self, *chars)


class Items(Journaled):
    """What both sequence subclasses share: their own __iter__, __len__ and
    __getitem__. Behaviours: "iter-fewer" (iteration yields all but the
    last item), "iter-raises", "len-lies", "getitem-raises"."""

    _base = None

    def __iter__(self):
        self._note("__iter__")
        if self._has("iter-raises"):
            raise Boom("__iter__")
        items = list(self._base.__iter__(self))
        return iter(items[:-1] if self._has("iter-fewer") else items)

    def __len__(self):
        self._note("__len__")
        return 99 if self._has("len-lies") else self._base.__len__(self)

    def __getitem__(self, index):
        self._note("__getitem__", brief(index))
        if self._has("getitem-raises"):
            raise Boom("__getitem__")
        return self._base.__getitem__(self, index)

    def __bool__(self):
        self._note("__bool__")
        return self._base.__len__(self) > 0


class Tuple(Items, tuple):
    _base = tuple


class List(Items, list):
    _base = list


class OnlyGetitem(Journaled):
    """Iterable by the old protocol alone: items by index until IndexError."""

    def __getitem__(self, index):
        self._note("__getitem__", brief(index))
        return object.__getattribute__(self, "__dict__")["items"][index]


class Flag(Journaled):
    """A truth value with a journal. Behaviours: "bool-raises", "true"."""

    def __bool__(self):
        self._note("__bool__")
        if self._has("bool-raises"):
            raise Boom("__bool__")
        return self._has("true")


class Deleting(Journaled):
    """An object whose __del__ runs code: it notes its end, and with
    "del-mutates" empties the list in `target` (a caller's container)."""

    def __del__(self):
        self._note("__del__")
        if self._has("del-mutates"):
            object.__getattribute__(self, "__dict__")["target"].clear()

    def __format__(self, spec):
        self._note("__format__", spec)
        return "<deleting>"


class DyingText(Text):
    """A Text that, when it is freed, notes what the attribute `watched`
    of the object `owner` holds then (a function's __name__ that it was,
    say)."""

    def __del__(self):
        state = object.__getattribute__(self, "__dict__")
        self._note("__del__", brief(getattr(state["owner"], state["watched"], None)))


class Set(Journaled, set):
    """A set subclass, as a cache with its own __contains__ and add."""

    def __contains__(self, item):
        self._note("__contains__", brief(item))
        return set.__contains__(self, item)

    def add(self, item):
        self._note("add", brief(item))
        return set.add(self, item)


class Dict(Journaled, dict):
    """A dict subclass, as a cache of wrappers or proxies. Behaviours:
    "getitem-other" (reads answer the entry under `other`), "setitem-drops"
    (stores nothing), "contains-lies" (every key is said to be there)."""

    def __contains__(self, key):
        self._note("__contains__", brief(key))
        return True if self._has("contains-lies") else dict.__contains__(self, key)

    def __getitem__(self, key):
        self._note("__getitem__", brief(key))
        if self._has("getitem-other"):
            key = object.__getattribute__(self, "__dict__")["other"]
        return dict.__getitem__(self, key)

    def __setitem__(self, key, value):
        self._note("__setitem__", brief(key), brief(value))
        if not self._has("setitem-drops"):
            dict.__setitem__(self, key, value)

    def pop(self, key, *default):
        self._note("pop", brief(key))
        return dict.pop(self, key, *default)

    def get(self, key, default=None):
        self._note("get", brief(key))
        return dict.get(self, key, default)


class Mapping(Journaled):
    """A mapping that is no dict: what a caller may give as a cache."""

    def _items(self):
        return object.__getattribute__(self, "__dict__")["items"]

    def __contains__(self, key):
        self._note("__contains__", brief(key))
        return key in self._items()

    def __getitem__(self, key):
        self._note("__getitem__", brief(key))
        return self._items()[key]

    def __setitem__(self, key, value):
        self._note("__setitem__", brief(key), brief(value))
        self._items()[key] = value

    def pop(self, key, *default):
        self._note("pop", brief(key))
        return self._items().pop(key, *default)

    def add(self, key):
        self._note("add", brief(key))
        self._items()[key] = True


def noted_property(attribute, journal, swap=None):
    """A property for a subclass that notes each read, write and delete of
    ``attribute`` and keeps the value in the instance's __dict__; with
    ``swap`` (an object), reads alternate between the stored value and
    ``swap``, so that a caller sees how many reads were made."""
    store = "_stored_" + attribute
    reads = []

    def get(self):
        journal.append(("property", "get", attribute))
        reads.append(1)
        if swap is not None and len(reads) % 2 == 0:
            return swap
        return self.__dict__[store]

    def set_(self, value):
        journal.append(("property", "set", attribute, brief(value)))
        self.__dict__[store] = value

    def delete(self):
        journal.append(("property", "delete", attribute))
        del self.__dict__[store]

    return property(get, set_, delete)


def property_mock(value):
    """A PropertyMock that answers ``value`` to every read; what it was
    asked shows in its mock_calls."""
    return unittest.mock.PropertyMock(return_value=value)


def generated(items, label, journal):
    """A generator over ``items`` that notes each item it hands out (a
    generator has no __dict__ for a label of its own)."""
    for index, item in enumerate(items):
        journal.append((label, "next", index))
        yield item
    journal.append((label, "exhausted"))


class File(Journaled):
    """What open() gives for a fixed path: a context manager whose read()
    and readlines() answer from `lines`. Behaviours: "enter-other" (__enter__
    gives `other`), "exit-true" (swallows the error), "exit-flag" (answers
    `answer`, whose truth test may raise), "exit-raises", "read-raises",
    "lines-journaled" (readlines() answers a journaled list)."""

    def _state(self):
        return object.__getattribute__(self, "__dict__")

    def __enter__(self):
        self._note("__enter__")
        return self._state()["other"] if self._has("enter-other") else self

    def __exit__(self, kind, error, traceback):
        # What is being handled while __exit__ runs shows as well.
        self._note("__exit__", brief(error), kind is type(error), traceback is not None, brief(sys.exc_info()[1]))
        if self._has("exit-raises"):
            raise Boom("__exit__")
        if self._has("exit-flag"):
            return self._state()["answer"]
        return self._has("exit-true")

    def read(self):
        self._note("read")
        if self._has("read-raises"):
            raise Boom("read")
        lines = self._state()["lines"]
        if len(lines) == 1:  # the caller's own object, with whatever strip() it has
            return lines[0]
        return "".join(str.__str__(line) for line in lines)

    def readlines(self):
        self._note("readlines")
        if self._has("read-raises"):
            raise Boom("readlines")
        lines = self._state()["lines"]
        if self._has("lines-journaled"):
            return journaled(List, lines, self._state()["label"] + ".lines", self._state()["journal"])
        return list(lines)
