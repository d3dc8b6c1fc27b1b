"""How many jobs the builds run, by one rule: the CPUs this process may use
(taskset narrows them), unless the user sets the tool's own variable:
CMAKE_BUILD_PARALLEL_LEVEL for every build, DEB_BUILD_OPTIONS=parallel=N
for the package build. The shell's count (scripts/lib.sh) and the tests'
(support.project) must agree."""

import os
import subprocess

import pytest

from orlith_testkit.bus.environment import child_environment
from support.project import ROOT, build_jobs, usable_cpus

LIBS = "source scripts/lib.sh && source scripts/package-lib.sh && "


def jobs(function, cpu=None, **env):
    """What the shell ``function`` prints, on the one CPU ``cpu`` if given."""
    pinned = ["taskset", "-c", str(cpu)] if cpu is not None else []
    return subprocess.run([*pinned, "bash", "-c", LIBS + function], cwd=ROOT, check=True,
                          env=child_environment(**env), stdout=subprocess.PIPE, universal_newlines=True).stdout


@pytest.mark.parametrize("function, env, expected", [
    ("build_jobs", {}, "1"),
    ("build_jobs", {"CMAKE_BUILD_PARALLEL_LEVEL": "3"}, "3"),
    ("package_jobs", {}, "1"),
    ("package_jobs", {"CMAKE_BUILD_PARALLEL_LEVEL": "3"}, "3"),
    ("package_jobs", {"DEB_BUILD_OPTIONS": "nocheck parallel=5 noopt", "CMAKE_BUILD_PARALLEL_LEVEL": "3"}, "5"),
], ids=["cpus", "cmake-variable", "package-cpus", "package-cmake-variable", "deb-build-options"])
def test_builds_run_as_many_jobs_as_the_process_may_use_cpus_unless_told(function, env, expected):
    cpu = min(os.sched_getaffinity(0))
    assert jobs(function, cpu, **env) == expected + "\n"


def test_the_tests_count_as_the_scripts_do(monkeypatch):
    monkeypatch.delenv("CMAKE_BUILD_PARALLEL_LEVEL", raising=False)
    assert build_jobs() == usable_cpus() == int(jobs("cpus"))
    monkeypatch.setenv("CMAKE_BUILD_PARALLEL_LEVEL", "3")
    assert build_jobs() == 3
