"""Generated callers of the rulebroker module (support.rulebroker_callers),
each run on the module and on its pure-Python twin in the same interpreter,
compared on the whole outcome: returns, exceptions with their chains, log
records, the binding's calls, the journal of what the caller's objects were
asked, and the state afterwards.

A bounded run with a fixed seed here; ./run check runs many more with a
random seed (support.oracle.SETTINGS). Differences that are intended, or
known and not yet mended, are named in support.known_differences;
--hypothesis-show-statistics shows how often each was met.
"""

from hypothesis import given

from support.differential import judge
from support.oracle import generated
from support.rulebroker_callers import CALLERS


@generated
@given(CALLERS)
def test_a_generated_caller_gets_what_python_gives_it(caller):
    judge("rulebroker", caller)
