"""The faults of the modules that the differential tests found and that
are not mended yet (support.known_differences.KNOWN), each shown by its
minimal caller on the module and on its twin: a strict xfail, so that the
run fails once a fault is mended, and its entry goes."""

import pytest

from support.differential import outcomes
from support.known_differences import KNOWN, hiding_others, shows_here


@pytest.mark.parametrize("known", [
    pytest.param(known, id=known.name, marks=pytest.mark.xfail(shows_here(known), reason=known.reason, strict=True))
    for known in KNOWN])
def test_the_module_gives_its_caller_what_python_gives(known):
    # On an interpreter where it does not show, its caller gets the same
    # from both; the other faults that show here are left out of the view.
    twin, ours = (hiding_others(known, outcome) for outcome in outcomes(known.module, known.caller))
    project = known.project or (lambda outcome: outcome)

    assert project(ours) == project(twin)
