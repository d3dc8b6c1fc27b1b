"""The judgement of one generated caller: its outcome on the module and on
the module's pure-Python twin (support.oracle), compared whole, with the
named allowances and known faults of support.known_differences."""

from hypothesis import event

from support import rulebroker_callers, sysledger_callers
from support.installed import LABELLED
from support.known_differences import allowance_for, interpreter_faults, known_for
from support.loading import load_fresh, load_twin
from support.oracle import Side, differences, outcome

# label -> (the module's import name, the callers' module)
SUBJECTS = {label: (name, {"rulebroker": rulebroker_callers, "sysledger": sysledger_callers}[label])
            for label, name in LABELLED}


def outcomes(kind, caller):
    """(twin's outcome, module's outcome) of ``caller`` = (world, calls)
    for module ``kind``, each side built by the callers' World on a fresh
    module object (and the modules its imported() makes, put into
    sys.modules for the import)."""
    name, callers = SUBJECTS[kind]
    world, calls = caller
    found = []
    for role, make in (("twin", lambda: load_twin(kind)), ("module", lambda: load_fresh(name))):
        side = Side(role, make, callers.imported())
        built = callers.World(side, world)
        found.append(outcome(side, [built.call(call) for call in calls], built.after))
        side.fake.close()  # whatever still holds it fails if it goes on using it
    return tuple(found)


def judge(kind, caller):
    """Fails unless the module gives ``caller`` what its twin gives, apart
    from a named allowance or a known fault (each reported as an event)."""
    twin, ours = outcomes(kind, caller)
    if twin == ours:
        return
    twin, ours, inherited = interpreter_faults(twin, ours)
    for name in inherited:
        event("interpreter fault: %s" % name)
    if twin == ours:
        return
    known = known_for(kind, caller, twin, ours)
    if known:
        for fault in known:
            event("known difference: %s" % fault.name)
        return
    allowance = allowance_for(twin, ours)
    if allowance is not None and allowance.keep(twin) == allowance.keep(ours):
        event("allowance: %s" % allowance.name)
        return
    raise AssertionError("the module and its twin differ:\n" + "\n".join(differences(twin, ours)))
