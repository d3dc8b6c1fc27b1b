"""The differences between the modules and their twins that the
differential tests found and name (support.known_differences), each shown
by its minimal caller on the module and on its twin.

A fault not mended yet (KNOWN) is a strict xfail, so that the run fails
once it is mended, and its entry goes. An intended difference (INTENDED)
must show where it says it does, and nowhere else, and its row of the
README's table must still say so."""

import pytest

from support.differential import outcomes
from support.known_differences import INTENDED, KNOWN, hiding_others, shows_here
from support import readme


def differs(known):
    # The other named differences that show here are left out of the view.
    twin, ours = (hiding_others(known, outcome) for outcome in outcomes(known.module, known.caller))
    project = known.project or (lambda outcome: outcome)
    return project(ours) != project(twin)


@pytest.mark.parametrize("known", [
    pytest.param(known, id=known.name, marks=pytest.mark.xfail(shows_here(known), reason=known.reason, strict=True))
    for known in KNOWN])
def test_the_module_gives_its_caller_what_python_gives(known):
    assert not differs(known)


@pytest.mark.parametrize("intended", INTENDED, ids=[intended.name for intended in INTENDED])
def test_an_intended_difference_shows_where_the_readme_says(intended):
    assert intended.readme in readme.section("Methods as function objects")
    assert differs(intended) == shows_here(intended)
