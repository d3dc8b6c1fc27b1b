"""Methods aliased so that they call each other: RecursionError inside, as
Python code gets it, and no crash, on every way into a body (calls on self,
the type's call slot, its vectorcall entry). The try_ methods then give -1.
With the recursion limit raised far past what the C stack holds, a body
that would overflow it gets RecursionError too, in any thread.

Each case runs in a child interpreter (the suite's own), so that a stack
overflow fails its case instead of ending the run, and is compared with
the pure-Python twin of the module aliased the same way. The depth at
which the error comes is the interpreter's business and is not compared;
its text is.
"""

import json
import os
import re
import subprocess
import sys
import textwrap

import pytest

from support.runs import SUITE_PYTHON, suite_environment
from support.sysledger_fakes import DISTRO_ERROR

CHILD = """
import functools, json, logging, sys, threading
from orlith_testkit.unit.fake_dbus import FakeDbus
from support.loading import load_fresh, load_twin
from support.names import B, I, M, P

fake = FakeDbus().install()

class Texts(logging.Handler):
    # The distinct texts logged, each once (the records of the way out
    # depend on the depth).
    def __init__(self):
        super().__init__()
        self.seen = []
    def emit(self, record):
        text = record.getMessage()
        if text not in self.seen:
            self.seen.append(text)

texts = Texts()
logging.getLogger().handlers[:] = [texts]
logging.getLogger().setLevel(logging.DEBUG)

def outcome(m):
    texts.seen.clear()
    R = getattr(m, "Rulebroker", None)
    C = R and R.__wrapped__
%(setup)s
    try:
        return ["result", repr(%(call)s), texts.seen]
    except BaseException as e:
        return ["raises", type(e).__name__, str(e), texts.seen]

sys.setrecursionlimit(%(limit)d)
ran = []
def both():
    ran.append([outcome(load_fresh("orlith.module." + %(module)r))])
    if %(twin)d:
        ran[0].append(outcome(load_twin(%(module)r.rsplit(".", 1)[-1])))
if %(stack)d:
    threading.stack_size(%(stack)d)
    thread = threading.Thread(target=both)
    thread.start()
    thread.join()
else:
    both()
print(json.dumps(ran[0]))
"""

ALIASES = [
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
    ("slot-wrapper", "rulebroker.rulebroker", "C.invoke = C.try_invoke.__call__",
     "R().try_invoke(B, P, M, I, 1)", "-1"),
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

# 3.14 bounds bodies that call each other in C by the stack alone (Python
# code by its recursion limit), and tells how much of it was used; where
# its own check refuses, it may add where (" in comparison").
STACK_OVERFLOW = re.compile(r"Stack overflow \(used \d+ kB\)")
RECURSION_ERROR = re.compile(r"maximum recursion depth exceeded|" + STACK_OVERFLOW.pattern)


def run_child(module, setup, call, limit=1000, stack=0, twin=True):
    """What the module gives, and the twin (unless `twin` is false: Python
    code that recurses in C overflows the stack where the module must not)."""
    code = CHILD % {"module": module, "setup": textwrap.indent(setup, " " * 4), "call": call,
                    "limit": limit, "stack": stack, "twin": twin}
    child = subprocess.run([SUITE_PYTHON, "-c", code], env=suite_environment(PYTHONIOENCODING="utf-8"),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    assert child.returncode == 0, child.stderr.decode(errors="replace")[-2000:]
    return json.loads(child.stdout)


def recursion_texts(outcome):
    """The texts of a case's RecursionError: what it raised, else what was logged."""
    raised = [outcome[2]] if outcome[0] == "raises" else []
    logged = [text.rsplit(" - ", 1)[-1].splitlines()[0] for text in outcome[-1]]
    return raised + logged


@pytest.mark.parametrize("module, setup, call, expected", [case[1:] for case in ALIASES],
                         ids=[case[0] for case in ALIASES])
def test_methods_that_call_each_other_end_in_recursion_error(module, setup, call, expected):
    ours, twins = run_child(module, setup, call)

    assert ours[:2] == twins[:2]
    assert ours[1] == expected
    assert ours[-1] == twins[-1]
    assert recursion_texts(ours) == recursion_texts(twins) or (
        sys.version_info >= (3, 14) and all(STACK_OVERFLOW.fullmatch(text) for text in recursion_texts(ours)))


# A factory of PolicyBus that asks the invoker for the next bus name: one
# level of Python code and one body per level.
FACTORY = """
real, level = m.PolicyBus, [0]
b = R()
def factory(bus, name):
    level[0] += 1
    if level[0] < %d:
        b.get_object("n%%d" %% level[0], P)
    return real(bus, name)
m.PolicyBus = factory"""

DEEP = [
    ("alias", "rulebroker.rulebroker", "C.invoke = C.try_invoke", "R().try_invoke(B, P, M, I, 1)"),
    ("alias-raising", "rulebroker.rulebroker",
     "C.invoke_multi_parameters = C.try_invoke_multi_parameters_throws_exception",
     "R().invoke_multi_parameters(B, P, M, I, [1])"),
    ("framework-name", "sysledger", "m.get_distro = m.get_readable_distro", "m.get_readable_distro()"),
    ("factory", "rulebroker.rulebroker", FACTORY % 100000, "b.get_object('n0', P) and level[0]"),
]


@pytest.mark.parametrize("stack", [0, 256 * 1024], ids=["main-thread", "small-thread"])
@pytest.mark.parametrize("module, setup, call", [case[1:] for case in DEEP], ids=[case[0] for case in DEEP])
def test_no_crash_whatever_the_recursion_limit(module, setup, call, stack):
    ours, = run_child(module, setup, call, limit=10 ** 6, stack=stack, twin=False)

    # Before 3.14 the text of Python code that recurses, as the interpreter
    # running it has no other.
    expected = RECURSION_ERROR if sys.version_info >= (3, 14) else re.compile("maximum recursion depth exceeded$")
    texts = recursion_texts(ours)
    assert texts and all(expected.match(text) for text in texts), ours


@pytest.mark.skipif(sys.version_info[:2] != (3, 11), reason="3.11 runs Python code calling Python code "
                    "without C stack, and counts the bodies with it against the limit")
@pytest.mark.skipif(hasattr(sys, "gettotalrefcount") or "libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the frames of a debug interpreter or a sanitized build take more stack")
def test_a_deep_recursion_that_python_completes_completes():
    ours, twins = run_child("rulebroker.rulebroker", FACTORY % 8000, "b.get_object('n0', P) and level[0]",
                            limit=30000)

    assert ours == twins == ["result", "8000", []]


# The factory's recursion, to where the interpreter refuses it: the level
# reached then.
DEEPEST = FACTORY % 100000 + """
def deepest():
    try:
        b.get_object("n0", P)
    except RecursionError:
        return level[0]"""


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="3.12 and 3.13 count the bodies against their C "
                    "recursion limit as well, 3.14 bounds them by the stack")
def test_python_code_and_methods_nested_reach_pythons_depth():
    # Up to 3.11 a method called from Python code counts as one Python
    # frame, whichever way it is entered: no level more, no level less.
    ours, twins = run_child("rulebroker.rulebroker", DEEPEST, "deepest()")

    assert ours == twins
    assert int(ours[1]) > 100


def test_a_refused_call_is_taken_back_from_the_count():
    # 3.8 counts the bodies on its own: a count not taken back at each
    # refusal would refuse every call after a few hundred RecursionErrors.
    setup = "C.invoke = C.try_invoke\nfor _ in range(300):\n    R().try_invoke(B, P, M, I, 1)"

    ours, twins = run_child("rulebroker.rulebroker", setup, "type(R().get_object(B, P)).__name__", limit=100)

    assert ours[:2] == twins[:2] == ["result", "'FakeProxy'"]


# Each level of an aliased pair looks `invoke` up in the instance dict, where
# a key with the same hash compares itself with it: one comparison a level.
LEVELS = """
class Colliding(str):
    levels = 0
    def __eq__(self, other):
        Colliding.levels += 1
        return False
    def __hash__(self):
        return hash("invoke")
C.invoke = C.try_invoke
b = R()
vars(b)[Colliding("colliding")] = None
# A lookup may meet the colliding key more than once on its probe path,
# which the hash seed decides: the same number of times at every level.
"invoke" in vars(b)
per_lookup, Colliding.levels = Colliding.levels, 0
def nested(depth):
    return nested(depth - 1) if depth else b.try_invoke(B, P, M, I, 1)
sys.setrecursionlimit(1000)
nested(1000 - 100 - len(__import__("inspect").stack()))"""


def test_the_depth_counts_with_pythons_frames_where_the_readme_says():
    ours, = run_child("rulebroker.rulebroker", LEVELS, "Colliding.levels // per_lookup", twin=False)

    # 3.9 to 3.11 share Python's count, with some 100 levels left; 3.8 counts
    # the methods on its own, 3.12 and 3.13 with the C recursion, 3.14 by the
    # stack: there the recursion goes on far past them.
    shared = (3, 9) <= sys.version_info[:2] < (3, 12)
    assert (int(ours[1]) < 200) == shared, ours
    if sys.version_info < (3, 9):
        # As many bodies as the limit allows frames, and the one refused.
        assert int(ours[1]) == 1000 + 1, ours
