"""Where the modules and their pure-Python twins may differ, by name.

ALLOWANCES are the intended differences, each an item of the README's
"Methods as function objects": when a caller meets one, the differential
tests compare only what the item leaves the same, and say which item they
applied.

KNOWN are faults of the modules that the differential tests found and that
are not mended yet: each names what differs, the callers that meet it (a
generated caller that meets one is not judged on it, and the test says so),
and a minimal caller that shows it, which tests/unit/test_known_differences.py
runs as a strict xfail. When a fault is mended its xfail passes and fails
the run: then its entry goes, and the generated callers meet it again.
"""

import collections

Allowance = collections.namedtuple("Allowance", "name readme applies keep")
# `meets(caller)`: the generated callers it may show for (all when None);
# `explains(twin, ours)`: whether it accounts for what differs (all when
# None); `where`: the interpreters it shows on (all when None), a test of
# sys.version_info; `project`: what of the outcomes its caller compares
# (all when None).
Known = collections.namedtuple("Known", "name module reason meets explains caller where project",
                               defaults=(None, None))


# ---- intended differences

def _recursion_error_in(outcome):
    shown = repr(outcome)
    return "RecursionError" in shown or "maximum recursion depth exceeded" in shown


def _outcome_kinds(outcome):
    """What stays the same whatever the depth: each call returned (and
    what) or raised (and what class)."""
    return [(kind, value if kind == "returned" else value[1]) for kind, value in outcome["results"]]


ALLOWANCES = [
    Allowance("recursion-depth",
              "methods that call each other without end ... end in RecursionError ... The depth at which it "
              "comes is not Python's",
              lambda twin, ours: _recursion_error_in(twin) or _recursion_error_in(ours),
              _outcome_kinds),
]


def allowance_for(twin, ours):
    """The allowance that two differing outcomes meet, or None."""
    return next((a for a in ALLOWANCES if a.applies(twin, ours)), None)


# ---- faults of the modules, not mended yet

def calls_of(caller):
    """Every call a caller makes, its callbacks' included, as (class, method,
    arguments, style)."""
    world, calls = caller
    found = list(calls)
    outcomes = [o for _, _, _, os in world.get("replies", ()) for o in os]
    outcomes += [o for _, _, os in world.get("get_object", ()) for o in os]
    found += [o[1] for o in outcomes if o[0] == "callback"]
    return found


def _styled(style):
    return lambda caller: any(call[3] == style for call in calls_of(caller))


def _subclass(attribute, methods=None):
    def meets(caller):
        subclass = caller[0].get("subclass")
        return subclass is not None and subclass[0] == attribute and (
            methods is None or any(call[1] in methods for call in calls_of(caller)))
    return meets


def _replaced(name, kind):
    return lambda caller: (name, kind) in caller[0].get("globals", ())


def _world(**world):
    """A rulebroker caller's world: nothing odd but what ``world`` names."""
    base = {"subclass": None, "cache": None, "rules": None, "globals": [], "member": None, "renames": [],
            "aliases": [], "replies": [], "get_object": []}
    base.update(world)
    return base


def _collapsed(outcome):
    """The outcome with each run of one object's repeated __eq__ or
    __hash__ calls counted as one."""
    journal = []
    for entry in outcome["journal"]:
        if not (journal and entry == journal[-1] and entry[1:2] in (("__eq__",), ("__hash__",))):
            journal.append(entry)
    return dict(outcome, journal=journal)


def _counts_of_eq_and_hash(twin, ours):
    return _collapsed(twin) == _collapsed(ours)


B, P, M, I = "org.orlith.Target", "/org/orlith/Target", "Member", "org.orlith.Iface"
SELECTIONS = ("select_object", "select_object_and_parameters")

KNOWN = [
    Known("keyword-name-hashed", "rulebroker",
          "the argument binder hashes a str subclass given as a keyword name; Python compares the "
          "names by identity and ==, and hashes nothing",
          _styled("odd-key"), _counts_of_eq_and_hash,
          (_world(), [("Rulebroker", "get_object", [("bus_name", ("plain", B)), ("object_path", ("plain", P))],
                       "odd-key")])),
    Known("rules-read-once", "rulebroker",
          "Rulebroker.get_object reads self.rules once where Python reads it at each of its three uses "
          "(a property or PropertyMock on a subclass sees it)",
          _subclass("rules"), None,
          (_world(subclass=("rules", "noted")),
           [("Rulebroker", "get_object", [("bus_name", ("plain", B)), ("object_path", ("plain", P))],
             "positional")])),
    Known("cache-read-once", "rulebroker",
          "the selection reads self.cache once for both membership tests where Python reads it at each",
          _subclass("cache", SELECTIONS), None,
          (_world(subclass=("cache", "noted")),
           [("Rulebroker", "select_object",
             [(name, ("plain", value)) for name, value in (
                 ("bus_name", B), ("object_path", P), ("method", M), ("interface", I),
                 ("alternative_bus_name", "org.orlith.Alternative"), ("alternative_object_path", P),
                 ("alternative_method", M), ("alternative_interface", I))], "positional")])),
    Known("objects-read-once", "rulebroker",
          "PolicyBus.get_object reads self.objects once where Python reads it at each use (a property on a "
          "subclass sees it)",
          _replaced("PolicyBus", "objects property"), None,
          (_world(globals=[("PolicyBus", "objects property")]),
           [("Rulebroker", "get_object", [("bus_name", ("plain", B)), ("object_path", ("plain", P))],
             "positional")])),
    Known("key-lookups-merged", "rulebroker",
          "Rulebroker.get_object and PolicyBus.get_object look a key up once where Python looks it up "
          "twice (`in`, then `[]`): a key with its own __eq__, stored by an earlier call, is asked fewer "
          "times",
          None, _counts_of_eq_and_hash,
          (_world(), [("Rulebroker", "get_object", [("bus_name", ("text", B, [], B)),
                                                    ("object_path", ("plain", P))], "positional"),
                      ("Rulebroker", "get_object", [("bus_name", ("plain", B)),
                                                    ("object_path", ("plain", P))], "positional")])),
]


def _exit_without_traceback(outcome):
    """The outcome with what __exit__ noted of its traceback left out."""
    journal = [entry[:4] + (None,) + entry[5:] if entry[1:2] == ("__exit__",) else entry
               for entry in outcome["journal"]]
    return dict(outcome, journal=journal)


KNOWN += [
    Known("with-exit-traceback", "sysledger",
          "the emulated with statement hands __exit__ no traceback for an error raised in the module's own "
          "code (a str method missing on what read() gave), where Python hands it the traceback",
          None, lambda twin, ours: _exit_without_traceback(twin) == _exit_without_traceback(ours),
          ({"distro": ("plain", "v10"), "reply": ("plain", None), "os_release": None,
            "hostname": ([("plain", None)], []), "globals": []}, [("get_hostname", "plain")])),
    # Shown by its own caller alone: a generated caller meets it inside the
    # recursion-depth allowance, where the texts vary with the depth.
    Known("recursion-error-text", "rulebroker",
          "a RecursionError raised on entering a method says \"maximum recursion depth exceeded while calling "
          "a Python object\", where Python's says \"maximum recursion depth exceeded\"",
          None, lambda twin, ours: False,
          (_world(aliases=[("class", "invoke_multi_parameters", "try_invoke_multi_parameters_throws_exception")]),
           [("Rulebroker", "invoke_multi_parameters",
             [(name, ("plain", value)) for name, value in (("bus_name", B), ("object_path", P),
                                                            ("method_name", M), ("interface", I))]
             + [("parameters", ("plain list", [1]))], "positional")]),
          project=lambda outcome: outcome["results"]),
]


def known_for(kind, caller, twin, ours):
    """The known faults of module ``kind`` that account for how ``twin``
    and ``ours``, the outcomes of ``caller``, differ."""
    return [known for known in KNOWN if known.module == kind
            and (known.meets is None or known.meets(caller))
            and (known.explains is None or known.explains(twin, ours))]
