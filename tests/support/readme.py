"""The parts of README.md, and of the maintainers' guide in docs/, that
tests keep in step with the code: their sections, and the code blocks of
their examples. A document is named by its path in the checkout."""

import os
import re

from support.project import ROOT


README = "README.md"


def text(document=README):
    with open(os.path.join(ROOT, document), encoding="utf-8") as f:
        return f.read()


def headings(document_text):
    """(line index, level, title) of each heading outside the code blocks."""
    found, fenced = [], False
    for index, line in enumerate(document_text.split("\n")):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and re.match(r"#+ ", line):
            level = len(line) - len(line.lstrip("#"))
            found.append((index, level, line[level + 1:]))
    return found


def section(title, document=README):
    """The section of ``document`` under the heading ``## title`` (or
    ``### title``), up to the next heading of its level or above."""
    whole = text(document)
    lines = whole.split("\n")
    marks = headings(whole)
    for position, (index, level, name) in enumerate(marks):
        if name == title:
            end = next((i for i, lvl, _ in marks[position + 1:] if lvl <= level), len(lines))
            return "\n".join(lines[index + 1:end])
    raise AssertionError("%s has no section %r" % (document, title))


def code_blocks(part, language=""):
    """The fenced code blocks of ``part`` in the given language, in order."""
    blocks, current = [], None
    for line in part.split("\n"):
        if current is None:
            if line.startswith("```"):
                current = [] if line[3:] == language else False
        elif line == "```":
            if current is not False:
                blocks.append("".join(text + "\n" for text in current))
            current = None
        elif current is not False:
            current.append(line)
    return blocks


# The README's first example as a file of the checkout, which its "Start
# here" runs.
EXAMPLE = os.path.join(ROOT, "example.py")


def first_example():
    """The example of the README's first screen: its first Python block."""
    return code_blocks(text(), "python")[0]
