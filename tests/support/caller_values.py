"""What a generated caller passes and how, shared by the callers of both
modules (support.rulebroker_callers, support.sysledger_callers): value
descriptions that hypothesis draws, the Builder that makes them into
objects on one side, stand-ins for the namespace names a caller may
replace, and the ways of passing arguments.

A description is plain data, so that printing an example runs no
caller's code; Builder makes it afresh on each side, with the side's
journal, and labels every object in the order it is built, which is the
same on both sides.
"""

import logging
import types
import weakref

from hypothesis import strategies as st
from orlith_testkit.unit.fake_dbus import DBusException

from support.drawn_values import OBJECTS
from support.exceptions import Boom, Stop
from support.journaled import Deleting, Dict, Flag, List, OnlyGetitem, Text, Tuple, brief, generated, journaled
from support.odd_objects import MISBEHAVING, PY_CALL, BadMessage, HugeMessage
from support.odd_objects import build as build_odd

EXCEPTIONS = {"DBusException": DBusException, "Boom": Boom, "Stop": Stop, "BadMessage": BadMessage,
              "HugeMessage": HugeMessage, "KeyError": KeyError, "TypeError": TypeError,
              "FileNotFoundError": FileNotFoundError, "PermissionError": PermissionError}

TEXT_BEHAVIOURS = ("eq-raises", "eq-other", "eq-never", "hash-raises", "hash-constant", "format-own", "str-own",
                   "strip-own")
ITEMS_BEHAVIOURS = ("iter-fewer", "iter-raises", "len-lies", "getitem-raises")
# Odd objects that stand where a text goes (the rest of MISBEHAVING comes in
# through OBJECTS).
ODD_TEXTS = ("StrSubclass", "HashRaises", "EqRaises(target)", "EqRaises(search)", "FormatRaises",
             "RaisingStr", "FormatNotText", "BoolRaises", "lone surrogate", "int keys")


# ---- descriptions

def plain(pool):
    return st.sampled_from(pool).map(lambda t: ("plain", t))


def texts(pool):
    """A text of ``pool``: mostly plain, else a journaled str subclass
    (equal, by its own __eq__, to its text or to another of the pool), an
    odd object, None or no text at all."""
    subclass = st.tuples(st.just("text"), st.sampled_from(pool),
                         st.frozensets(st.sampled_from(TEXT_BEHAVIOURS), max_size=2).map(sorted),
                         st.sampled_from(pool))
    return st.one_of(plain(pool), plain(pool), subclass, st.sampled_from(ODD_TEXTS).map(lambda n: ("odd", n)),
                     st.sampled_from([("plain", None), ("plain", 1), ("plain", b"bytes"), ("list", [], ()),
                                      ("deleting", ())]))


def containers(items):
    """Iterables of ``items``: tuple and list subclasses with their own
    __iter__, __len__ and __getitem__, a class with __getitem__ alone, a
    generator, a weak proxy of a list."""
    return st.one_of(
        st.tuples(st.sampled_from(["list", "tuple"]), st.lists(items, max_size=3),
                  st.frozensets(st.sampled_from(ITEMS_BEHAVIOURS), max_size=2).map(sorted)),
        st.tuples(st.just("getitem-only"), st.lists(items, max_size=3)),
        st.tuples(st.just("generator"), st.lists(items, max_size=3)),
        st.tuples(st.just("weak proxy"), st.lists(items, max_size=3)),
        st.just(("weak proxy of no iterable",)),
    )


ANY = OBJECTS.map(lambda tree: ("objects", tree))
FLAG = st.one_of(plain([True, False, None, 0, 1, "", "x"]),
                 st.sampled_from([("flag", ()), ("flag", ("true",)), ("flag", ("bool-raises",)),
                                  ("odd", "BoolRaises"), ("odd", "BoolNotBool")]))
RAISED = st.sampled_from(sorted(EXCEPTIONS)).map(lambda name: ("raise", name))
STYLES = ("positional", "positional", "keyword", "mixed", "star-star", "dict-subclass", "odd-key", "non-str-key",
          "unbound", "too-many")


# ---- the objects on one side

class Builder:
    """Makes descriptions into objects on ``side`` (support.oracle.Side)."""

    def __init__(self, side, literals=False):
        self.side = side
        self.journal = side.journal
        self.module = side.module
        self.labels = 0
        self.kept = []  # (label, object): the caller's objects, described afterwards
        # With ``literals``, each plain text is one object however often it
        # is passed, as a literal of the caller's code is; else a copy each
        # time, as a text the caller computes.
        self.literals = {} if literals else None

    def label(self):
        self.labels += 1
        return "v%d" % self.labels

    def kept_as(self, label, obj):
        self.kept.append((label, obj))
        return obj

    def build(self, description):
        """A value of the description; the caller's journaled objects are kept
        for the description of the state afterwards."""
        kind, label = description[0], self.label()
        if kind == "plain":
            value = description[1]
            if type(value) is not str:
                return value
            if self.literals is None:
                return "".join(list(value))  # the caller's own object
            return self.literals.setdefault(value, "".join(list(value)))
        if kind == "plain list":
            return self.kept_as(label, list(description[1]))
        if kind == "odd":
            return MISBEHAVING[description[1]]()
        if kind == "objects":
            return build_odd(description[1])
        if kind == "text":
            _, text, behaviours, other = description
            return self.kept_as(label, journaled(Text, text, label, self.journal, behaviours, other=other))
        if kind in ("list", "tuple"):
            _, items, behaviours = description
            cls = List if kind == "list" else Tuple
            return self.kept_as(label, journaled(cls, [self.build(i) for i in items], label, self.journal,
                                                 behaviours))
        if kind == "getitem-only":
            items = [self.build(i) for i in description[1]]
            return self.kept_as(label, journaled(OnlyGetitem, None, label, self.journal, items=items))
        if kind == "generator":
            return generated([self.build(i) for i in description[1]], label, self.journal)
        if kind == "weak proxy":
            items = [self.build(i) for i in description[1]]
            return weakref.proxy(self.kept_as(label, journaled(List, items, label, self.journal)))
        if kind == "weak proxy of no iterable":
            return weakref.proxy(self.kept_as(label, journaled(Flag, None, label, self.journal)))
        if kind == "flag":
            return self.kept_as(label, journaled(Flag, None, label, self.journal, description[1]))
        if kind == "deleting":  # not kept: whoever holds it last frees it
            return journaled(Deleting, None, label, self.journal, description[1])
        raise AssertionError("no such value: %r" % (description,))

    @staticmethod
    def depth_reached():
        """How deep plain Python recursion gets from here: what a caller sees
        of the interpreter's count after the modules' own recursion."""
        def down(depth):
            try:
                return down(depth + 1)
            except RecursionError:
                return depth
        return down(0)

    def noted(self, name, call):
        """``call``, noting in the journal each time it is called."""
        def noted(*args, **kwargs):
            self.journal.append(("global", name, len(args), [brief(key) for key in kwargs]))
            return call(*args, **kwargs)
        return noted

    def logging_stand_in(self, kind):
        """What a caller may put in place of the module's `logging`: one that
        notes each call and logs it ("noted"), or one that fails ("raises")."""
        def level(function):
            real = getattr(logging, function)
            if kind == "raises":
                def real(*args):
                    raise Boom("no log")
            return self.noted("logging." + function, real)
        return types.SimpleNamespace(**{f: level(f) for f in ("debug", "warning", "error", "exception")})

    def call_with(self, function, values, style):
        """Calls ``function`` with ``values`` ((name, value) pairs, self first
        for "unbound") passed in ``style``."""
        if style in ("positional", "unbound"):
            return function(*[v for _, v in values])
        if style == "too-many":
            return function(*[v for _, v in values], *[None] * 11)
        if style == "mixed":
            half = len(values) // 2
            return function(*[v for _, v in values[:half]], **dict(values[half:]))
        if style in ("keyword", "star-star"):
            return function(**dict(values))
        if style == "dict-subclass":
            label = self.label()
            return function(**self.kept_as(label, journaled(Dict, dict(values), label, self.journal)))
        if style == "odd-key":
            keywords = dict(values[1:])
            if values:
                name, value = values[0]
                label = self.label()
                key = journaled(Text, "x_" + name, label, self.journal, ("eq-other",), other=name)
                keywords[self.kept_as(label, key)] = value
            return function(**keywords)
        keywords = dict(values)
        keywords[1] = "not a name"
        return PY_CALL(function, (), keywords)
