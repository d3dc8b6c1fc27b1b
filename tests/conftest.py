"""Fixtures of the whole suite, and where the run takes the modules from.

Nothing here starts a process unless a test asks for one of these fixtures,
so the unit tests never need dbus-daemon.
"""

import importlib.util
import os
import platform

import pytest

from devbus.responder import Responder
from support.fixtures import private_buses, real_dbus, service  # noqa: F401 (fixtures)
from support.installed import MODULE_NAMES
from support.logs import logged, records  # noqa: F401 (fixtures)

# The shared assertions of support.calls (imported by the tests, not here)
# fail with pytest's account of the values, as in a test module.
pytest.register_assert_rewrite("support.calls")


@pytest.fixture(scope="session")
def responder(private_buses):
    """The stand-in policy responder, serving on the private system bus."""
    responder = Responder().start()
    yield responder
    responder.stop()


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
    (a build tree, say) may shadow them."""
    folder = os.environ.get("ORLITH_EXPECT_MODULES_IN")
    if not folder:
        return
    origins = module_origins()
    expected = {name: os.path.join(folder, *name.split(".")) + ".abi3.so" for name in MODULE_NAMES}
    if origins != expected:
        raise pytest.UsageError("modules imported from %s, not from %s" % (origins, folder))
