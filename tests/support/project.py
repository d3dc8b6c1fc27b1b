"""The checkout's folders, and the project's version as the build system and
the Debian package state it."""

import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The pure-Python twins of the modules (the benchmarks' own), which several
# tests and checks run beside the modules to compare.
TWINS = os.path.join(ROOT, "bench", "twin")


def cmake_version():
    """VERSION of project() in CMakeLists.txt: the one place it is set."""
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        found = re.search(r"^project\(\w+\s+VERSION\s+([0-9][^\s)]*)", f.read(), re.M)
    assert found, "CMakeLists.txt: project() gives no VERSION"
    return found.group(1)


def changelog_version():
    """The version of debian/changelog's latest entry."""
    with open(os.path.join(ROOT, "debian", "changelog")) as f:
        found = re.match(r"orlith-modules \(([^)\s]+)\) ", f.readline())
    assert found, "debian/changelog: the first line is no entry of orlith-modules"
    return found.group(1)
