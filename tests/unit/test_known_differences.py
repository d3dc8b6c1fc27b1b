"""The faults of the modules that the differential tests found and that
are not mended yet (support.known_differences.KNOWN), each shown by its
minimal caller on the module and on its twin: a strict xfail, so that the
run fails once a fault is mended, and its entry goes."""

import sys

import pytest

from support.differential import outcomes
from support.known_differences import KNOWN


def shown(known):
    return known.where is None or known.where(sys.version_info)


@pytest.mark.parametrize("known", [
    pytest.param(known, id=known.name, marks=pytest.mark.xfail(shown(known), reason=known.reason, strict=True))
    for known in KNOWN])
def test_the_module_gives_its_caller_what_python_gives(known):
    twin, ours = outcomes(known.module, known.caller)
    project = known.project or (lambda outcome: outcome)

    assert project(ours) == project(twin)
