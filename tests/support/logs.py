"""What the modules logged through the root logger, read back in a test.

tests/conftest.py imports the two fixtures, so every test of the suite can
ask for them; about() picks out the records a test is about; root_handler
serves the checks that count records instead.
"""

import contextlib
import logging

import pytest


@pytest.fixture
def logged(caplog):
    """The records written so far, as logging.LogRecord objects."""
    caplog.set_level(logging.DEBUG)
    return lambda: list(caplog.records)


@pytest.fixture
def records(logged):
    """The (level, message) pairs written so far."""
    return lambda: [(r.levelno, r.getMessage()) for r in logged()]


def about(records, *texts):
    """The (level, message) pairs whose message holds one of ``texts``, in
    their order: the records a test is about, without whatever else was
    written, so that a record added elsewhere leaves the test alone."""
    return [record for record in records if any(text in record[1] for text in texts)]


@contextlib.contextmanager
def root_handler(handler, level):
    """``handler`` on the root logger, at ``level``, for the ``with`` block;
    for tests that count records by the thousand, which caplog would keep."""
    root = logging.getLogger()
    saved = root.level
    root.addHandler(handler)
    root.setLevel(level)
    try:
        yield handler
    finally:
        root.removeHandler(handler)
        root.setLevel(saved)
