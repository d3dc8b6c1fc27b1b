"""The checkout's folders, and the project's version as the build system and
the Debian package state it."""

import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The pure-Python twins of the modules (the benchmarks' own), which several
# tests and checks run beside the modules to compare.
TWINS = os.path.join(ROOT, "bench", "twin")


def usable_cpus():
    """The CPUs this process may use (its affinity, as taskset or a
    container sets it), not the machine's count: what ./run's builds count."""
    return len(os.sched_getaffinity(0))


def build_jobs():
    """The jobs of a build a test makes, as ./run's builds choose them:
    CMAKE_BUILD_PARALLEL_LEVEL when set, else usable_cpus()."""
    return int(os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or usable_cpus())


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
