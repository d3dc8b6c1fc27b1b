"""The parts of README.md that tests keep in step with the code: its
sections, and the code blocks of its examples."""

import os
import re

from support.project import ROOT


def text():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        return f.read()


def headings(readme):
    """(line index, level, title) of each heading outside the code blocks."""
    found, fenced = [], False
    for index, line in enumerate(readme.split("\n")):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and re.match(r"#+ ", line):
            level = len(line) - len(line.lstrip("#"))
            found.append((index, level, line[level + 1:]))
    return found


def section(title):
    """The section under the heading ``## title`` (or ``### title``), up to
    the next heading of its level or above."""
    readme = text()
    lines = readme.split("\n")
    marks = headings(readme)
    for position, (index, level, name) in enumerate(marks):
        if name == title:
            end = next((i for i, lvl, _ in marks[position + 1:] if lvl <= level), len(lines))
            return "\n".join(lines[index + 1:end])
    raise AssertionError("README.md has no section %r" % title)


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
