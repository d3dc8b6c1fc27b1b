"""How the selection methods' TypeError names the class of a refused
argument: as the interpreter prints a type in its own messages, for static
types, extension heap types and classes of class statements alike, and the
class's real name whatever its metaclass claims."""

import array
import collections
import datetime
import decimal
import functools
import io
import itertools
import re
import types

import pytest

SELECT_OBJECT = ["bus_name", "object_path", "method", "interface", "alternative_bus_name",
                 "alternative_object_path", "alternative_method", "alternative_interface"]
CACHED = "org.orlith.Cached"


def refused_as(broker, value, position=0):
    """The type name in the selection TypeError for `value`."""
    arguments = [CACHED] * 8
    arguments[position] = value
    broker.cache.add(CACHED)
    with pytest.raises(TypeError) as raised:
        broker.select_object(*arguments)
    prefix = "Argument '%s' has incorrect type (expected str, got " % SELECT_OBJECT[position]
    message = str(raised.value)
    assert message.startswith(prefix) and message.endswith(")")
    return message[len(prefix):-1]


def interpreter_name(value):
    """The type's name as the interpreter's own messages print it."""
    with pytest.raises(AttributeError) as raised:
        object.__getattribute__(value, "no_such_attribute_here")
    return str(raised.value).split("'")[1]


class Text:
    pass


class Outer:
    class Inner:
        pass


class TextSubclass(str):
    pass


Made = type("Made", (), {"__module__": "some.where"})

# Static types in every version, heap types in some (re.Pattern,
# functools.partial, array.array from 3.11; _io, deque, count from 3.12;
# decimal from 3.13), builtins, and classes from class statements.
VALUES = [
    ("int", 5), ("bytes", b"x"), ("function", lambda: 0), ("builtin", print),
    ("date", datetime.date(2024, 1, 1)), ("Pattern", re.compile("x")),
    ("partial", functools.partial(print)), ("array", array.array("b")),
    ("StringIO", io.StringIO()), ("OrderedDict", collections.OrderedDict()),
    ("SimpleNamespace", types.SimpleNamespace()), ("Decimal", decimal.Decimal(1)),
    ("count", itertools.count()), ("deque", collections.deque()),
    ("class-statement", Text()), ("nested-class", Outer.Inner()),
    ("str-subclass", TextSubclass("x")), ("type()-made", Made()),
]


@pytest.mark.parametrize("value", [v for _, v in VALUES], ids=[i for i, _ in VALUES])
def test_type_is_named_as_the_interpreter_names_it(fake, broker, value):
    assert refused_as(broker, value) == interpreter_name(value)
    assert fake.calls == []


class Meta(type):
    pass


def lying(**attributes):
    """A class whose metaclass answers for the class's names itself."""
    meta = type("LyingMeta", (type,), attributes)
    return meta("Liar", (), {"__module__": "orlith.tests"})


def lies_through_getattribute(**lies):
    def __getattribute__(cls, name):
        if name in lies:
            return lies[name]
        return type.__getattribute__(cls, name)
    return lying(__getattribute__=__getattribute__)


def raises(cls):
    raise RuntimeError("the metaclass refuses")


HOSTILE = [
    ("property-int-name", lambda: lying(__name__=property(lambda cls: 42))),
    ("property-list-name", lambda: lying(__name__=property(lambda cls: [1, 2, 3]))),
    ("property-raising-name", lambda: lying(__name__=property(raises))),
    ("property-module", lambda: lying(__module__=property(lambda cls: 7))),
    ("getattribute-int-qualname", lambda: lies_through_getattribute(__qualname__=42)),
    ("getattribute-bytes-qualname", lambda: lies_through_getattribute(__qualname__=b"Liar")),
    ("getattribute-builtins", lambda: lies_through_getattribute(__qualname__=None, __module__="builtins")),
    ("getattribute-int-module", lambda: lies_through_getattribute(__module__=7)),
    ("getattribute-int-name", lambda: lies_through_getattribute(__name__=42)),
]


@pytest.mark.parametrize("make", [m for _, m in HOSTILE], ids=[i for i, _ in HOSTILE])
@pytest.mark.parametrize("position", [0, 7], ids=["first", "last"])
def test_a_lying_metaclass_cannot_change_the_name(fake, broker, make, position):
    assert refused_as(broker, make()(), position) == "Liar"
    assert fake.calls == []


def test_a_class_renamed_after_it_was_made_shows_its_new_name(broker):
    renamed = type("Old", (), {})
    renamed.__name__ = "New"
    assert refused_as(broker, renamed()) == interpreter_name(renamed()) == "New"
