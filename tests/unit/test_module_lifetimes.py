"""A module object loaded and dropped frees itself, its classes and the
function type its state holds, here and in a subinterpreter: a field of
the module state that its traverse or clear leaves out keeps them all.
(./run check measures the references and memory blocks of many loads on
the debug interpreter: checks/lifetimes.py.)"""

import gc
import sys

import pytest

from support.installed import LABELLED
from support.lifetimes import dropped_cleanly, file_name_after_drop, references_kept

SUBINTERPRETER = """
import sys
sys.path[:0] = %(path)r
from support.lifetimes import dropped_cleanly, file_name_after_drop, references_kept
kept = dropped_cleanly(%(label)r, %(name)r, 3)
if kept:
    raise RuntimeError("kept: %%s" %% ", ".join(sorted(set(kept))))
"""


@pytest.mark.parametrize("label, name", LABELLED, ids=[label for label, _ in LABELLED])
def test_a_dropped_module_frees_what_its_state_holds(label, name):
    assert dropped_cleanly(label, name, 10) == []


@pytest.mark.parametrize("label, name", LABELLED, ids=[label for label, _ in LABELLED])
def test_a_dropped_module_holds_nothing_that_its_functions_code_shares(label, name):
    # Held by no one else, as a str just made: the state's template of
    # __code__, which no weak reference can follow, was freed.
    file_name = file_name_after_drop(label, name)
    if file_name_after_drop(label, name) is file_name:
        # From 3.13 the file name of code is interned: every load's code
        # shares that one str with whatever else is alive, so a template
        # kept shows as growth over more loads.
        before = sys.getrefcount(file_name)
        for _ in range(5):
            file_name_after_drop(label, name)
        gc.collect()
        assert sys.getrefcount(file_name) <= before
    else:
        just_made = "".join(["just", "made"])
        gc.collect()
        assert sys.getrefcount(file_name) == sys.getrefcount(just_made)


@pytest.mark.parametrize("label, name", LABELLED, ids=[label for label, _ in LABELLED])
def test_loads_and_drops_give_back_every_reference_to_what_they_share(label, name):
    assert references_kept(label, name, 10) == {}


@pytest.mark.parametrize("label, name", LABELLED, ids=[label for label, _ in LABELLED])
def test_a_module_of_a_subinterpreter_frees_what_its_state_holds(label, name, capfd):
    testcapi = pytest.importorskip("_testcapi")
    if not hasattr(testcapi, "run_in_subinterp"):
        pytest.skip("this interpreter's _testcapi runs no subinterpreter")
    code = SUBINTERPRETER % {"path": [p for p in sys.path if p], "label": label, "name": name}

    failed = testcapi.run_in_subinterp(code)

    assert failed == 0, capfd.readouterr().err
