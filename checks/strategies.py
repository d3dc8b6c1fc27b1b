"""What hypothesis draws for the bad-input checks: arguments, odd objects
by name, and the scripts that the chaos binding (chaos_binding.py) runs."""

import os

from hypothesis import HealthCheck, settings
from hypothesis import strategies as st

from chaos_binding import MUTATIONS
from odd_objects import EXCEPTIONS, MISBEHAVING, build


# Examples per method (a test of one method) and per test of a few (the others).
EXAMPLES = int(os.environ.get("ORLITH_HYPOTHESIS_EXAMPLES", "100"))
PER_METHOD_SETTINGS = settings(max_examples=EXAMPLES, deadline=None, database=None, print_blob=True,
                               suppress_health_check=list(HealthCheck))
CHECK_SETTINGS = settings(PER_METHOD_SETTINGS, max_examples=3 * EXAMPLES)


# Drawn as descriptions (odd_objects.build makes the objects), so that printing an
# example never runs a misbehaving __repr__.
def values(strategy):
    return strategy.map(lambda v: ("value", v))


SCALARS = values(st.one_of(st.none(), st.booleans(), st.integers(), st.floats(), st.text(max_size=20),
                           st.binary(max_size=10)))
ODD = st.sampled_from(sorted(MISBEHAVING)).map(lambda name: ("odd", name))
OBJECTS = st.recursive(
    st.one_of(SCALARS, ODD),
    lambda children: st.one_of(st.lists(children, max_size=4).map(lambda c: ("list", c)),
                               st.tuples(children, children).map(lambda c: ("tuple", list(c))),
                               st.dictionaries(st.text(max_size=3), children, max_size=3).map(lambda c: ("dict", c))),
    max_leaves=6)


# A bad argument: mostly a single odd or plain object, sometimes a nest of them.
BAD = st.one_of(ODD, SCALARS, OBJECTS)


def scripts(mutations):
    return st.lists(st.one_of(
        st.tuples(st.just("raise"), st.sampled_from(EXCEPTIONS)),
        st.tuples(st.just("mutate"), st.sampled_from(mutations)),
        st.tuples(st.just("reply"), OBJECTS),
    ), max_size=6)


SCRIPTS = scripts(MUTATIONS)


def built_script(script):
    return [(kind, build(what) if kind == "reply" else what) for kind, what in script]
