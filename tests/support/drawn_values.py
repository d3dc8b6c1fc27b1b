"""Values that hypothesis draws as descriptions, which
support.odd_objects.build makes into objects, so that printing an example
never runs a misbehaving __repr__: plain scalars, odd objects by name, and
nests of both. The bad-input checks and the differential tests share them."""

from hypothesis import strategies as st

from support.odd_objects import MISBEHAVING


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
