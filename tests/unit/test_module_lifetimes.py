"""A module object loaded and dropped frees itself, its classes and the
function type its state holds, here and in a subinterpreter: a field of
the module state that its traverse or clear leaves out keeps them all.
(./run check measures the references and memory blocks of many loads on
the debug interpreter: checks/lifetimes.py.)"""

import sys

import pytest

from support.installed import LABELLED
from support.lifetimes import dropped_cleanly

SUBINTERPRETER = """
import sys
sys.path[:0] = %(path)r
from support.lifetimes import dropped_cleanly
kept = dropped_cleanly(%(label)r, %(name)r, 3)
if kept:
    raise RuntimeError("kept: %%s" %% ", ".join(sorted(set(kept))))
"""


@pytest.mark.parametrize("label, name", LABELLED, ids=[label for label, _ in LABELLED])
def test_a_dropped_module_frees_what_its_state_holds(label, name):
    assert dropped_cleanly(label, name, 10) == []


@pytest.mark.parametrize("label, name", LABELLED, ids=[label for label, _ in LABELLED])
def test_a_module_of_a_subinterpreter_frees_what_its_state_holds(label, name, capfd):
    testcapi = pytest.importorskip("_testcapi")
    if not hasattr(testcapi, "run_in_subinterp"):
        pytest.skip("this interpreter's _testcapi runs no subinterpreter")
    code = SUBINTERPRETER % {"path": [p for p in sys.path if p], "label": label, "name": name}

    failed = testcapi.run_in_subinterp(code)

    assert failed == 0, capfd.readouterr().err
