"""The README's logging table gives each log message of the rulebroker module
as its source writes it, whole, so a reader can grep from one to the other."""

import os
import re

from support import readme
from support.project import ROOT


def messages_header():
    with open(os.path.join(ROOT, "src", "rulebroker", "messages.h")) as f:
        return f.read()


def source_messages(text):
    table = text[text.index("#define RULEBROKER_MESSAGES(X)"):text.index("namespace orlith")]
    rows = re.findall(r'X\((\w+),((?:\s*"(?:[^"\\]|\\.)*"\s*\\?)+)\)', table)
    return {field: "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', literals)) for field, literals in rows}


def readme_messages():
    return set(re.findall(r"`([^`]*\{[a-z_]+\}[^`]*)`", readme.section("Logging")))


def test_the_readme_shows_every_message_as_written():
    header = messages_header()
    written = source_messages(header)

    # Every X( row of the list was read, whatever their number.
    rows = header.count("    X(")
    assert written and len(written) == rows
    assert set(written.values()) == readme_messages()
