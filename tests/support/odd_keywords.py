"""Keyword names and parameter iterables that misbehave on purpose, shared
by the unit tests and the leak check's paths."""

from support.exceptions import Boom


class Named(str):
    """A keyword name that equals the parameter it stands for by its own __eq__."""

    def __new__(cls, text, means):
        self = super().__new__(cls, text)
        self.means = means
        return self

    def __eq__(self, other):
        return other == self.means

    __hash__ = str.__hash__


class EqRaises(str):
    """Equal hash to the text it holds, so dict and set lookups reach __eq__."""

    def __eq__(self, other):
        raise Boom("__eq__")

    __hash__ = str.__hash__


def generator_failing_with_type_error():
    yield "first"
    raise TypeError("from the generator")
