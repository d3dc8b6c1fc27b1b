"""The agent's framework where it can be imported, else the kit's stand-ins.

The modules import `orlith.lib.singleton`, `orlith.lib.deployment` and
`orlith.module.utils`, which belong to the agent. The stand-ins in
standins/ lie in no folder of any path: they come only through the finder
that install() puts last on sys.meta_path, after the path finder, which
Python asks for a module only once every path entry has said it has none.
So the agent's own module always wins, wherever it lies on the path, and a
stand-in fills in only for a module the agent's framework lacks.

    STARTUP      the same for other processes: a folder for PYTHONPATH
    install()    the finder, once (later calls change nothing); uninstall()
    installed()  whether it is there
    origins()    {module: ("agent" | "stand-in" | "missing", file)} for the three
    describe()   the same in one line, for a report

Standard library only: startup/sitecustomize.py loads this file by its path.
"""

import importlib.machinery
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
STANDINS = os.path.join(HERE, "standins")
# The folder to put first on a child's PYTHONPATH: its sitecustomize installs
# the finder in every interpreter started so (and runs the one it hides).
STARTUP = os.path.join(HERE, "startup")
FRAMEWORK = ("orlith.lib.singleton", "orlith.lib.deployment", "orlith.module.utils")
# Marks the finder, whichever copy of this file made it (the sitecustomize
# loads one of its own).
MARK = "orlith_testkit_standins"


def _standin(name):
    return os.path.join(STANDINS, *name.split(".")) + ".py"


class StandinFinder:
    """Serves the stand-ins of the framework's modules, and their package
    orlith.lib, to whom the path finder had nothing to give."""

    orlith_testkit_standins = True

    @staticmethod
    def find_spec(fullname, path=None, target=None):
        if fullname == "orlith.lib":
            spec = importlib.machinery.ModuleSpec(fullname, None, is_package=True)
            spec.submodule_search_locations = [os.path.join(STANDINS, "orlith", "lib")]
            return spec
        if fullname in FRAMEWORK:
            return importlib.util.spec_from_file_location(fullname, _standin(fullname))
        return None

    @staticmethod
    def invalidate_caches():
        pass


def installed():
    return any(getattr(finder, MARK, False) for finder in sys.meta_path)


def install():
    if not installed():
        sys.meta_path.append(StandinFinder())


def uninstall():
    sys.meta_path[:] = [finder for finder in sys.meta_path if not getattr(finder, MARK, False)]


def _kind(file):
    if file is None:
        return "missing"
    standins = os.path.realpath(STANDINS)
    # Compared by what it is, not by this copy's folder: the sitecustomize's
    # copy and an installed one may lie elsewhere.
    inside = os.path.realpath(file).startswith(standins + os.sep) or \
        os.sep.join(("framework", "standins", "orlith")) in file
    return "stand-in" if inside else "agent"


def origins():
    """Where each framework module comes from in this process: the file
    already imported, or the one an import would take now."""
    found = {}
    for name in FRAMEWORK:
        module = sys.modules.get(name)
        if module is not None:
            file = getattr(module, "__file__", None)
        else:
            try:
                spec = importlib.util.find_spec(name)
            except ImportError:  # a parent package is missing
                spec = None
            file = spec.origin if spec is not None else None
        found[name] = (_kind(file), file)
    return found


def describe(found=None):
    found = origins() if found is None else found
    kinds = {kind for kind, _ in found.values()}
    if kinds == {"agent"}:
        return "the agent's own (%s)" % ", ".join(file for _, file in found.values())
    if kinds == {"stand-in"}:
        return "the test kit's stand-ins (the agent's framework cannot be imported)"
    return "; ".join("%s: %s%s" % (name, kind, " (%s)" % file if kind == "agent" else "")
                     for name, (kind, file) in found.items())
