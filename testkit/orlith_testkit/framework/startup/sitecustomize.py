"""For every interpreter started with this folder on PYTHONPATH (the
sandbox's command, the demo, the project's own runs and their children):
the test kit's framework stand-ins behind the agent's framework
(orlith_testkit/framework), then the sitecustomize that this file hides,
if the path has one further on (Debian's, say).

This folder holds this file alone, so that it shadows nothing else.
"""

import importlib.machinery
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def _load(name, spec):
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module


def _install_fallback():
    framework = os.path.join(os.path.dirname(HERE), "__init__.py")
    _load("orlith_testkit_startup_framework",
          importlib.util.spec_from_file_location("orlith_testkit_startup_framework", framework)).install()


def _run_the_hidden_one():
    rest = [entry for entry in sys.path if os.path.abspath(entry or os.curdir) != HERE]
    spec = importlib.machinery.PathFinder.find_spec("sitecustomize", rest)
    if spec is not None:
        _load("sitecustomize", spec)


_install_fallback()
_run_the_hidden_one()
