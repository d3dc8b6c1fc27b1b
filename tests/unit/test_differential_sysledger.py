"""Generated callers of the sysledger module (support.sysledger_callers),
each run on the module and on its pure-Python twin in the same interpreter,
compared on the whole outcome (support.oracle), as for rulebroker in
test_differential_rulebroker.py."""

from hypothesis import given

from support.differential import judge
from support.oracle import generated
from support.sysledger_callers import CALLERS


@generated
@given(CALLERS)
def test_a_generated_caller_gets_what_python_gives_it(caller):
    judge("sysledger", caller)
