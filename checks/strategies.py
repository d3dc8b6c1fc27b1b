"""What hypothesis draws for the bad-input checks besides the values of
support.drawn_values: the settings, and the scripts that the chaos binding
(chaos_binding.py) runs."""

import os

from hypothesis import HealthCheck, settings
from hypothesis import strategies as st

from chaos_binding import MUTATIONS
from support.drawn_values import OBJECTS
from support.odd_objects import EXCEPTIONS, build


# Examples per method (a test of one method) and per test of a few (the others).
EXAMPLES = int(os.environ.get("ORLITH_HYPOTHESIS_EXAMPLES", "100"))
PER_METHOD_SETTINGS = settings(max_examples=EXAMPLES, deadline=None, database=None, print_blob=True,
                               suppress_health_check=list(HealthCheck))
CHECK_SETTINGS = settings(PER_METHOD_SETTINGS, max_examples=3 * EXAMPLES)


def scripts(mutations):
    return st.lists(st.one_of(
        st.tuples(st.just("raise"), st.sampled_from(EXCEPTIONS)),
        st.tuples(st.just("mutate"), st.sampled_from(mutations)),
        st.tuples(st.just("reply"), OBJECTS),
    ), max_size=6)


SCRIPTS = scripts(MUTATIONS)


def built_script(script):
    return [(kind, build(what) if kind == "reply" else what) for kind, what in script]
