"""The README's logging table gives each log message of the rulebroker module
as its source writes it, whole, so a reader can grep from one to the other."""

import os
import re

from support.project import ROOT


def source_messages():
    with open(os.path.join(ROOT, "src", "rulebroker", "messages.h")) as f:
        text = f.read()
    table = text[text.index("#define RULEBROKER_MESSAGES(X)"):text.index("namespace orlith")]
    rows = re.findall(r'X\((\w+),((?:\s*"(?:[^"\\]|\\.)*"\s*\\?)+)\)', table)
    return {field: "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', literals)) for field, literals in rows}


def readme_messages():
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    section = text[text.index("## Logging"):]
    section = section[:section.index("\n## ", 1)]
    return set(re.findall(r"`([^`]*\{[a-z_]+\}[^`]*)`", section))


def test_the_readme_shows_every_message_as_written():
    written = source_messages()

    # Every X( row of the list was read, whatever their number.
    with open(os.path.join(ROOT, "src", "rulebroker", "messages.h")) as f:
        rows = f.read().count("    X(")
    assert written and len(written) == rows
    assert set(written.values()) == readme_messages()
