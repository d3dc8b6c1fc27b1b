"""A pytest run of its own, in a child on the suite's interpreter, of test
files a test writes: for what can only be seen from outside a run (what a
run leaves behind, what a later test of the same run meets, what a run
without the kit's fallback imports).

The child's folder is a temporary one, its PYTHONPATH only the modules'
tree and the test kit (no tests/support, no pytest.ini of the checkout),
and it carries a marker (support/runs.py) by which its processes are found.
"""

import os
import subprocess
import textwrap

from orlith_testkit.bus.environment import child_environment
from orlith_testkit.framework import STARTUP
from support.runs import KIT_ROOT, MARK, SUITE_PYTHON, as_from_a_terminal, new_mark, python_tree

# The kit's fixtures, as an installed package's entry point would load them.
PLUGIN = ("-p", "orlith_testkit.plugin")
FALLBACK = ("-p", "orlith_testkit.fallback")


class InnerRun:
    """``files``: {name: source}; ``startup``: the kit's startup folder on
    PYTHONPATH too, as the project's own runs have it."""

    def __init__(self, folder, files, *options, startup=False, extra_path=(), env=None):
        self.folder = folder
        self.mark = new_mark()
        for name, source in files.items():
            (folder / name).write_text(textwrap.dedent(source))
        path = ([STARTUP] if startup else []) + [python_tree(), KIT_ROOT, *map(str, extra_path)]
        environment = child_environment(PYTHONPATH=":".join(path), **(env or {}))
        environment[MARK] = self.mark
        self.argv = [SUITE_PYTHON, "-m", "pytest", "-p", "no:cacheprovider", *options, *files]
        self.environment = environment
        self.process = None

    def start(self):
        # As from a terminal: a test may interrupt the run with Ctrl-C.
        self.process = subprocess.Popen(self.argv, cwd=str(self.folder), env=self.environment,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, universal_newlines=True,
                                        preexec_fn=as_from_a_terminal)
        return self

    def finish(self, timeout=240):
        out, _ = self.process.communicate(timeout=timeout)
        return self.process.returncode, out

    def run(self, timeout=240):
        return self.start().finish(timeout)

    def end(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.communicate()
