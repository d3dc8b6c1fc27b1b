"""Methods aliased so that they call each other: RecursionError inside, as
Python code gets it, and no crash, on every way into a body (calls on self,
the type's call slot, its vectorcall entry). The try_ methods then give -1.

Each case runs in a child interpreter (the suite's own), so that a stack
overflow fails its case instead of ending the run, and is compared with
the pure-Python twin of the module aliased the same way. The depth at
which the error comes, and the records written on the way out, are the
interpreter's business and are not compared.
"""

import json
import subprocess
import textwrap

import pytest

from support.runs import SUITE_PYTHON, suite_environment
from support.sysledger_fakes import DISTRO_ERROR

CHILD = """
import functools, json, logging
from orlith_testkit.unit.fake_dbus import FakeDbus
from support.loading import load_fresh, load_twin
from support.names import B, I, M, P

fake = FakeDbus().install()
logging.disable(logging.CRITICAL)

def outcome(m):
    R = getattr(m, "Rulebroker", None)
    C = R and R.__wrapped__
%(setup)s
    try:
        return ["result", repr(%(call)s)]
    except BaseException as e:
        return ["raises", type(e).__name__]

print(json.dumps([outcome(load_fresh("orlith.module." + %(module)r)),
                  outcome(load_twin(%(module)r.rsplit(".", 1)[-1]))]))
"""

CASES = [
    ("class-attribute", "rulebroker.rulebroker", "C.invoke = C.try_invoke",
     "R().try_invoke(B, P, M, I, 1)", "-1"),
    ("called-as-function", "rulebroker.rulebroker", "C.invoke = C.try_invoke",
     "C.try_invoke(R(), B, P, M, I, 1)", "-1"),
    ("subclass-attribute", "rulebroker.rulebroker", "class S(C): pass\nS.invoke = C.try_invoke",
     "S().try_invoke(B, P, M, I, 1)", "-1"),
    ("instance-attribute", "rulebroker.rulebroker", "b = R(); b.invoke = b.try_invoke",
     "b.try_invoke(B, P, M, I, 1)", "-1"),
    ("instance-partial", "rulebroker.rulebroker", "b = R(); b.invoke = functools.partial(C.try_invoke, b)",
     "b.try_invoke(B, P, M, I, 1)", "-1"),
    ("status-through-the-alias", "rulebroker.rulebroker", "C.invoke = C.try_invoke",
     "R().try_get_status(B, P, I)", "-1"),
    ("multi-argument-pair", "rulebroker.rulebroker",
     "C.invoke_multi_parameters = C.try_invoke_multi_parameters",
     "R().try_invoke_multi_parameters(B, P, M, I, [1])", "-1"),
    ("multi-argument-raising", "rulebroker.rulebroker",
     "C.invoke_multi_parameters = C.try_invoke_multi_parameters_throws_exception",
     "R().invoke_multi_parameters(B, P, M, I, [1])", "RecursionError"),
    ("framework-name", "sysledger", "m.get_distro = m.get_readable_distro",
     "m.get_readable_distro()", repr(DISTRO_ERROR)),
]


@pytest.mark.parametrize("module, setup, call, expected", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_methods_that_call_each_other_end_in_recursion_error(module, setup, call, expected):
    code = CHILD % {"module": module, "setup": textwrap.indent(setup, " " * 4), "call": call}
    env = suite_environment(PYTHONIOENCODING="utf-8")

    child = subprocess.run([SUITE_PYTHON, "-c", code], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=120)

    assert child.returncode == 0, child.stderr.decode(errors="replace")[-2000:]
    ours, twins = json.loads(child.stdout)
    assert ours == twins
    assert ours[1] == expected
