"""Failures that tests, fakes and checks raise on purpose."""


class Boom(Exception):
    """An ordinary failure.  Scripted answers name the class rather than an
    instance, so that every raise is a fresh one and no traceback piles up
    on a shared exception object."""


class Stop(BaseException):
    """A failure outside the Exception family, as an interrupt is."""
