"""Fixtures of the whole suite, and where the run takes the modules and
the test kit from.

The buses, services, responder and hostnamed are the test kit's fixtures
(orlith_testkit.plugin, which pytest.ini loads with the kit's framework
fallback). Nothing starts a process unless a test asks for a fixture that
does, so the unit tests never need dbus-daemon.
"""

import importlib.util
import os
import platform

import pytest

from support.fixtures import real_dbus  # noqa: F401 (fixture)
from support.installed import MODULE_NAMES
from support.logs import logged, records  # noqa: F401 (fixtures)

# The shared assertions of support.calls (imported by the tests, not here)
# fail with pytest's account of the values, as in a test module.
pytest.register_assert_rewrite("support.calls")


def module_origins():
    """Where this run imports each extension module from (None: nowhere): the
    import system's own answer, which the tests' fresh loads and plain
    imports both follow."""
    origins = {}
    for name in MODULE_NAMES:
        try:
            origins[name] = importlib.util.find_spec(name).origin
        except (ImportError, AttributeError):  # a parent package, or the module, is missing
            origins[name] = None
    return origins


def pytest_report_header():
    return ["orlith modules (%s): %s" % (platform.machine(), ", ".join(map(str, module_origins().values())))]


def pytest_configure():
    """ORLITH_EXPECT_MODULES_IN=DIR (./run test-package): the run must test
    the modules under DIR, an unpacked package, and nothing else on the path
    (a build tree, say) may shadow them; ORLITH_EXPECT_KIT_IN=DIR the same
    for the test kit."""
    folder = os.environ.get("ORLITH_EXPECT_MODULES_IN")
    if folder:
        origins = module_origins()
        expected = {name: os.path.join(folder, *name.split(".")) + ".abi3.so" for name in MODULE_NAMES}
        if origins != expected:
            raise pytest.UsageError("modules imported from %s, not from %s" % (origins, folder))
    folder = os.environ.get("ORLITH_EXPECT_KIT_IN")
    if folder:
        kit = os.path.dirname(importlib.util.find_spec("orlith_testkit").origin)
        if kit != os.path.join(folder, "orlith_testkit"):
            raise pytest.UsageError("the test kit imported from %s, not from %s" % (kit, folder))
