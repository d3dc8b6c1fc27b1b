"""Where the modules and their pure-Python twins may differ, by name.

ALLOWANCES are the intended differences, each an item of the README's
"Methods as function objects": when a caller meets one, the differential
tests compare only what the item leaves the same, and say which item they
applied.

INTERPRETER are faults of the interpreter that the twin, being Python code,
inherits and the modules do not; they are left out of the comparison where
they show, by name.

INTENDED are narrow differences of the same kind that the stable ABI
leaves no way to close, each a row of the README's table of what a
Python function has that the modules' functions do not (`readme`, words of
that row); tests/unit/test_known_differences.py holds each to its row.

KNOWN are faults of the modules that the differential tests found and that
are not mended yet: each names what differs, which generated callers may
show it, what of an outcome it changes, and a minimal caller that shows
it, which tests/unit/test_known_differences.py runs as a strict xfail. A
generated caller is judged on everything the faults it meets leave alone,
and the test says which it met. When a fault is mended its xfail passes and
fails the run: then its entry goes, and the generated callers meet the
case again.
"""

import collections
import sys

from support.names import B, I, P

Allowance = collections.namedtuple("Allowance", "name readme applies keep")
# `meets(caller)`: the generated callers it may show for (all when None);
# `hides(outcome)`: the outcome without what the fault changes (None: it
# may change anything, for the callers it meets); `where`: the interpreters
# it shows on (all when None), a test of sys.version_info; `project`: what
# of the outcomes its own caller compares (all when None).
Known = collections.namedtuple("Known", "name module reason meets hides caller where project readme",
                               defaults=(None, None, None))


# ---- intended differences

def _outcome_kinds(outcome):
    """What stays the same whatever the depth: each call returned (and
    what) or raised (and what class)."""
    return [(kind, value if kind == "returned" else value[1]) for kind, value in outcome["results"]]


ALLOWANCES = [
    Allowance("recursion-depth",
              "methods that call each other without end ... end in RecursionError ... The depth at which it "
              "comes is not Python's",
              lambda twin, ours: twin["recursion"] or ours["recursion"],
              _outcome_kinds),
]


def allowance_for(twin, ours):
    """The allowance that two differing outcomes meet, or None."""
    return next((a for a in ALLOWANCES if a.applies(twin, ours)), None)


# ---- what the faults' tests look at

def calls_of(caller):
    """Every call a rulebroker caller makes, its callbacks' included, as
    (class, method, arguments, style), or ("again", flags)."""
    world, calls = caller
    found = list(calls)
    outcomes = [o for _, _, _, os in world.get("replies", ()) for o in os]
    outcomes += [o for _, _, os in world.get("get_object", ()) for o in os]
    return found + [o[1] for o in outcomes if o[0] == "callback"]


def _styled(style):
    return lambda caller: any(call[0] != "again" and call[3] == style for call in calls_of(caller))


def _journal(change):
    """A `hides` that maps the journal through ``change``."""
    return lambda outcome: dict(outcome, journal=change(outcome["journal"]))


def _repeats_counted_once(method):
    """Each run of one object's repeated calls of ``method`` as one."""
    def change(journal):
        kept = []
        for entry in journal:
            if not (kept and entry == kept[-1] and entry[1:2] == (method,)):
                kept.append(entry)
        return kept
    return change


def _exit_traceback_unseen(journal):
    """__exit__'s entries without whether it got a traceback, where the error
    is one the module's own code raises (a str method missing: an
    AttributeError); an error of the caller's own code keeps its traceback."""
    return [entry[:4] + (None,) + entry[5:] if entry[1:3] == ("__exit__", "AttributeError") else entry
            for entry in journal]


CLASS_STATEMENT_ONLY = (("str", "__firstlineno__"),)


def _without_class_statement_keys(outcome):
    def kept(name, described):
        if name != "class":
            return described
        kind, _, items = described
        items = [item for item in items if item[0] not in CLASS_STATEMENT_ONLY]
        return (kind, len(items), items)
    return dict(outcome, after=[(name, kept(name, described)) for name, described in outcome["after"]])


def _world(**world):
    """A rulebroker caller's world: nothing odd but what ``world`` names."""
    base = {"subclass": None, "cache": None, "rules": None, "globals": [], "member": None,
            "first call fails": False, "literals": False, "renames": [], "aliases": [], "replies": [], "get_object": []}
    base.update(world)
    return base


def _arguments(**values):
    return [(name, ("plain", value)) for name, value in values.items()]


GET_OBJECT = ("Rulebroker", "get_object", _arguments(bus_name=B, object_path=P), "positional")


# ---- intended differences of the modules, each a row of the README's table

INTENDED = [
    Known("keyword-name-hashed", "rulebroker",
          "a call through a bound method hands a function without the vectorcall protocol its keywords as a "
          "dict, which hashes a str subclass given as a keyword name; Python compares the names by identity "
          "and ==, and hashes nothing",
          _styled("odd-key"), _journal(_repeats_counted_once("__hash__")),
          (_world(), [GET_OBJECT[:3] + ("odd-key",)]),
          where=lambda version: version < (3, 12),
          readme="its `__hash__` runs once"),
    Known("class-first-line", "rulebroker",
          "from 3.13 a class statement gives the class __firstlineno__, the line it stands on; the classes "
          "here have no source",
          None, _without_class_statement_keys, (_world(), [GET_OBJECT]),
          where=lambda version: version >= (3, 13),
          readme="`__firstlineno__`"),
    Known("with-exit-traceback", "sysledger",
          "the emulated with statement hands __exit__ no traceback for an error raised in the module's own "
          "code (a str method missing on what read() gave), where Python hands it the traceback",
          None, _journal(_exit_traceback_unseen),
          ({"distro": ("plain", "v10"), "reply": ("plain", None), "os_release": None,
            "hostname": ([("plain", None)], []), "globals": []}, [("get_hostname", "plain")]),
          readme="`__exit__` gets None as the traceback"),
]


# ---- faults of the modules, not mended yet

KNOWN = []


# ---- faults of the interpreter that the twin, being Python, inherits

def _frees_the_twin_leaks(twin, ours):
    """Both outcomes without the __del__ entries of objects that the module
    freed and the twin never did."""
    freed_by_twin = {entry[0] for entry in twin["journal"] if entry[1:2] == ("__del__",)}
    journal = [entry for entry in ours["journal"] if entry[1:2] != ("__del__",) or entry[0] in freed_by_twin]
    return twin, dict(ours, journal=journal)


Interpreter = collections.namedtuple("Interpreter", "name reason where normalise")

INTERPRETER = [
    Interpreter("star-call-keyword-leak",
                "CPython 3.8 to 3.11 leak the keyword dict of f(*x, key=value) when unpacking x fails, and so "
                "the twin's `dbus_interface` value; the module frees it",
                lambda version: version < (3, 12), _frees_the_twin_leaks),
]


def interpreter_faults(twin, ours):
    """(twin, ours, names): the outcomes without what the interpreter's
    own faults that show here change, and the names of those that changed
    anything."""
    names = []
    for fault in INTERPRETER:
        if shows_here(fault):
            normalised = fault.normalise(twin, ours)
            if normalised != (twin, ours):
                names.append(fault.name)
                twin, ours = normalised
    return twin, ours, names


def shows_here(known, version=None):
    return known.where is None or known.where(version or sys.version_info)


def hiding_others(known, outcome):
    """``outcome`` without what the other known faults of its module that
    show here change: what a fault's own caller is judged on."""
    for other in KNOWN + INTENDED:
        if other is not known and other.module == known.module and other.hides is not None and shows_here(other):
            outcome = other.hides(outcome)
    return outcome


def known_for(kind, caller, twin, ours):
    """The known faults of module ``kind`` that account for how ``twin``
    and ``ours``, the outcomes of ``caller``, differ: those it meets, when
    what they change is all that differs (empty otherwise)."""
    met = [known for known in KNOWN + INTENDED if known.module == kind and shows_here(known)
           and (known.meets is None or known.meets(caller))]
    if any(known.hides is None for known in met):
        return [known for known in met if known.hides is None]
    hidden_twin, hidden_ours = twin, ours
    for known in met:
        hidden_twin, hidden_ours = known.hides(hidden_twin), known.hides(hidden_ours)
    if not met or hidden_twin != hidden_ours:
        return []
    return [known for known in met if known.hides(twin) != twin or known.hides(ours) != ours] or met
