"""`-p orlith_testkit.fallback`: the kit's framework stand-ins, from the start
of the run, for each framework module the agent's own cannot give (so that
test files may import the modules at their top where the agent's framework
is not installed), and a line of the report header that says which.

Without it a run gets only the agent's framework: the kit's pytest plugin
(orlith_testkit.plugin) changes no import.
"""

from . import framework

framework.install()


def pytest_report_header(config):
    return ["orlith framework: " + framework.describe()]
