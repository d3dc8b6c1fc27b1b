"""Callers of the rulebroker module as hypothesis draws them: the world
each meets (an invoker of a subclass with properties or PropertyMocks, a
mapping or an odd set as its cache, a journaled dict as its rules, names of
the module's namespace replaced, methods aliased to one another, the
binding's scripted replies and failures, callbacks into the invoker) and a
few calls of its methods, with arguments of every kind the layer meets
(support.caller_values), passed in every way.

Everything is drawn as a description of plain data; World builds it on one
side (support.oracle.Side), afresh for each.
"""

import json
import types
import unittest.mock

from hypothesis import strategies as st

from orlith_testkit.unit.fake_dbus import DBusException

from support.caller_values import ANY, FLAG, RAISED, STYLES, Builder, EXCEPTIONS, containers, plain, texts
from support.exceptions import Boom
from support.journaled import (Deleting, Dict, DyingText, Mapping, Set, Text, journaled, noted_property,
                               property_mock)
from support.names import EXISTS, RELAY, RESPONDER_NAME, RESPONDER_PATH, SEARCH_RESULTS, B, I, M, P
from support.oracle import Contents
from support.surface import RULEBROKER_METHODS, parameters_after_self

ALT = "org.orlith.Alternative"
NAMES = (B, ALT, SEARCH_RESULTS, RESPONDER_NAME, "")
PATHS = (P, "/org/orlith/Other", RESPONDER_PATH)
MEMBERS = (M, "GetStatus", "SetStatus", RELAY, EXISTS)
INTERFACES = (I, RESPONDER_NAME)

PARAMETER = st.one_of(ANY, texts(NAMES), st.just(("deleting", ())), containers(ANY))
PARAMETERS = st.one_of(containers(st.one_of(texts(NAMES), ANY)), PARAMETER)
ROLES = {"bus_name": texts(NAMES), "alternative_bus_name": texts(NAMES), "object_path": texts(PATHS),
         "alternative_object_path": texts(PATHS), "path": texts(PATHS), "method_name": texts(MEMBERS),
         "method": texts(MEMBERS), "alternative_method": texts(MEMBERS), "interface": texts(INTERFACES),
         "alternative_interface": texts(INTERFACES), "parameter": PARAMETER, "status": PARAMETER,
         "parameters": PARAMETERS, "alternative_parameters": PARAMETERS,
         "is_session_bus": FLAG, "is_retry": FLAG, "echo": FLAG}
# The selection methods refuse all but exact str (and list) at once: draw
# mostly those, so that their bodies run.
SELECTION_ROLES = dict(ROLES, **{name: st.one_of(plain(pool), plain(pool), ROLES[name])
                                 for name, pool in (("bus_name", NAMES), ("alternative_bus_name", NAMES),
                                                    ("object_path", PATHS), ("alternative_object_path", PATHS))})
SELECTION_ROLES.update(parameters=st.one_of(st.just(("plain list", [])), PARAMETERS),
                       alternative_parameters=st.one_of(st.just(("plain list", [])), PARAMETERS))

METHODS = [row for row in RULEBROKER_METHODS if row[1] != "__init__"]
# Drawn more often: the methods whose outcome depends most on what earlier
# calls left behind (the cache, a reconnect, a remembered heading).
REMEMBERING = [row for row in METHODS if row[1] in ("select_object", "select_object_and_parameters",
                                                     "invoke", "invoke_multi_parameters")]


@st.composite
def calls(draw, probes=True):
    """One call: (class, method, [(parameter, value description)], style),
    with ``probes`` now and then ("probe", "depth", [], "positional"): how
    deep Python recursion gets after what ran before. (Not from inside a
    call: how much of the depth the methods' own calls take is the
    interpreter's business.)"""
    if probes and draw(st.integers(0, 15)) == 0:
        return ("probe", "depth", [], "positional")
    cls_name, method, parameters, _ = draw(st.one_of(st.sampled_from(METHODS), st.sampled_from(REMEMBERING)))
    roles = SELECTION_ROLES if method.startswith("select") else ROLES
    arguments = []
    for parameter in parameters_after_self(cls_name, method, parameters):
        if parameter.default is not parameter.empty and draw(st.booleans()):
            continue
        arguments.append((parameter.name, draw(roles[parameter.name])))
    return cls_name, method, arguments, draw(st.sampled_from(STYLES))


OUTCOME = st.one_of(
    RAISED,
    PARAMETER.map(lambda value: ("value", value)),
    st.just(("deleting",)),
    st.sampled_from(["clear cache", "drop rules", "pop rules entry"]).map(lambda what: ("mutate", what)),
    calls(probes=False).map(lambda call: ("callback", call)),
)

WORLD = st.fixed_dictionaries({
    "subclass": st.one_of(st.none(), st.tuples(st.sampled_from(["cache", "rules", "system_bus"]),
                                               st.sampled_from(["noted", "swapping", "property mock"]))),
    "cache": st.one_of(st.none(), st.tuples(st.sampled_from(["prefill", "set", "dict", "mapping", "frozenset",
                                                             "list"]),
                                            st.lists(st.one_of(plain(NAMES), texts(NAMES)), max_size=2))),
    "rules": st.one_of(st.none(), st.tuples(st.sampled_from(["prefill", "dict", "getitem-other", "setitem-drops",
                                                             "contains-lies", "mapping"]),
                                            st.lists(st.sampled_from(NAMES), min_size=1, max_size=2))),
    "globals": st.lists(st.sampled_from([("PolicyBus", "noted"), ("PolicyBus", "recursing"), ("PolicyBus", "raises"),
                                         ("json", "noted"), ("json", "not text"), ("json", "raises"),
                                         ("PolicyBus", "objects property"),
                                         ("logging", "noted"), ("logging", "raises"),
                                         ("DBusException", "tuple"), ("DBusException", "not a class"),
                                         ("DBusException", "mock")]), max_size=2, unique=True),
    # A proxy member that is no Python object: a builtin function, a class.
    "member": st.sampled_from([None, None, "builtin", "class"]),
    # The first member call fails, whatever its target: a direct
    # multi-argument call reconnects and tries again.
    "first call fails": st.booleans(),
    # The plain texts passed as literals: one object however often passed.
    "literals": st.booleans(),
    # Methods renamed by the caller, each name a str subclass, or one that
    # notes, when it is freed, what the function is called then.
    "renames": st.lists(st.tuples(st.sampled_from(["invoke", "get_object", "select_object", "try_invoke"]),
                                  st.sampled_from(["__name__", "__qualname__"]),
                                  st.one_of(st.tuples(st.just("text"), st.sampled_from(["renamed", "Other.renamed"]),
                                                      st.just([]), st.just("")),
                                            st.sampled_from([("dying text",), ("plain", "plain_name")]))),
                        max_size=3),
    "aliases": st.lists(st.sampled_from([
        ("class", "invoke", "try_invoke"), ("instance", "invoke", "try_invoke"),
        ("class", "invoke_multi_parameters", "try_invoke_multi_parameters"),
        ("class", "invoke_multi_parameters", "try_invoke_multi_parameters_throws_exception"),
        ("class", "get_object", "invoke"), ("instance", "get_object", "callback"),
        ("class", "invoke", "get_status")]), max_size=1),
    "replies": st.lists(st.tuples(st.sampled_from(NAMES), st.sampled_from(PATHS), st.sampled_from(MEMBERS),
                                  st.lists(OUTCOME, min_size=1, max_size=3)), max_size=3),
    "get_object": st.lists(st.tuples(st.sampled_from(NAMES), st.sampled_from(PATHS),
                                     st.lists(st.one_of(st.just(("succeed",)), OUTCOME), min_size=1, max_size=3)),
                           max_size=2),
})

FLAGS = ("is_session_bus", "is_retry", "echo")


@st.composite
def call_lists(draw):
    """One to three calls; a later one may be ("again", flags): the first
    call's method with the very objects it was given, its flags drawn anew
    (the same names by another route, say), which is where something a
    method remembers between calls shows."""
    first = draw(calls())
    made = [first]
    for _ in range(draw(st.integers(0, 2))):
        if first[0] != "probe" and draw(st.booleans()):
            flags = [p.name for row in METHODS if row[:2] == first[:2]
                     for p in parameters_after_self(*row[:3]) if p.name in FLAGS]
            made.append(("again", [(name, draw(FLAG)) for name in flags]))
        else:
            made.append(draw(calls()))
    return made


CALLERS = st.tuples(WORLD, call_lists())


class World(Builder):
    """Builds one caller's world on ``side`` and makes its calls."""

    def __init__(self, side, world):
        super().__init__(side, world["literals"])
        self.mocks = []
        self.first = None  # (class, method, built arguments) of the first call
        self.cls = self.module.Rulebroker.__wrapped__
        self.policy_bus = self.module.PolicyBus
        self.broker = side.remember(self._invoker(world["subclass"]), "broker")
        side.fake.calls.clear()
        self._cache(world["cache"])
        self._rules(world["rules"])
        for name, kind in world["globals"]:
            self._replace(name, kind)
        for where, target, source in world["aliases"]:
            self._alias(where, target, source)
        for method, attribute, name in world["renames"]:
            self._rename(method, attribute, name)
        side.fake.intercept = self._intercept(world["member"], world["first call fails"])
        for name, path, member, outcomes in world["replies"]:
            side.fake.reply(name, path, member, *[self._outcome(o) for o in outcomes])
        for name, path, outcomes in world["get_object"]:
            side.fake.fail_get_object(name, path, *[None if o == ("succeed",) else self._outcome(o)
                                                    for o in outcomes])

    # -- the invoker and its caches

    def _invoker(self, subclass):
        if subclass is None:
            return self.module.Rulebroker()
        attribute, kind = subclass
        value = {"cache": set(), "rules": {}, "system_bus": self.side.fake.bus}[attribute]
        if kind == "property mock":
            replacement = property_mock(value)
            self.mocks.append(replacement)
        else:
            replacement = noted_property(attribute, self.journal, value if kind == "swapping" else None)
        return type("Caller", (self.cls,), {attribute: replacement})()

    def _cache(self, cache):
        if cache is None:
            return
        kind, names = cache
        names = [self.build(n) for n in names]
        try:
            if kind == "prefill":
                for name in names:
                    self.broker.cache.add(name)
                return
            label = self.label()
            made = {"set": lambda: journaled(Set, names, label, self.journal),
                    "dict": lambda: dict.fromkeys(names, True),
                    "mapping": lambda: journaled(Mapping, None, label, self.journal, items=dict.fromkeys(names, True)),
                    "frozenset": lambda: frozenset(names), "list": lambda: list(names)}[kind]()
            self.broker.cache = self.kept_as(label, made)
        except Exception as error:  # a name that cannot be hashed: the world goes without it
            self.journal.append(("world", "cache refused", type(error).__name__))

    def _rules(self, rules):
        if rules is None:
            return
        kind, names = rules
        wrappers = {name: self.policy_bus(self.side.fake.bus, name) for name in names}
        label = self.label()
        if kind == "prefill":
            self.broker.rules.update(wrappers)
            return
        if kind == "mapping":
            made = journaled(Mapping, None, label, self.journal, items=wrappers)
        else:
            behaviours = () if kind == "dict" else (kind,)
            made = journaled(Dict, wrappers, label, self.journal, behaviours, other=names[0])
        self.broker.rules = self.kept_as(label, made)

    # -- the module's namespace and the class

    def _replace(self, name, kind):
        module = self.module
        if name == "PolicyBus":
            real, broker = module.PolicyBus, self.broker

            def raises(bus, bus_name):
                raise Boom("no PolicyBus")
            if kind == "objects property":
                module.PolicyBus = type("PolicyBus", (self.policy_bus,),
                                        {"objects": noted_property("objects", self.journal)})
            else:
                make = {"noted": real, "recursing": lambda bus, bus_name: broker.get_object(bus_name, P),
                        "raises": raises}[kind]
                module.PolicyBus = self.noted("PolicyBus", make)
        elif name == "json":
            def raises(obj):
                raise Boom("no JSON")
            dumps = {"noted": json.dumps, "not text": lambda obj: 42, "raises": raises}[kind]
            module.json = types.SimpleNamespace(dumps=self.noted("json.dumps", dumps))
        elif name == "logging":
            module.logging = self.logging_stand_in(kind)
        else:
            real = self.side.fake.exceptions.DBusException
            self.side.fake.exceptions = types.SimpleNamespace(DBusException={
                "tuple": (KeyError, real), "not a class": int, "mock": unittest.mock.MagicMock()}[kind])
        self.journal.append(("world", "replaced", name))

    def _alias(self, where, target, source):
        if source == "callback":
            broker, cls = self.broker, self.cls
            self.broker.get_object = self.noted("callback", lambda b, p: cls.get_object(broker, b, p))
        elif where == "class":
            setattr(self.cls, target, getattr(self.cls, source))
        else:
            setattr(self.broker, target, getattr(self.broker, source))

    def _rename(self, method, attribute, name):
        function = vars(self.cls)[method]
        if name[0] == "dying text":
            label = self.label()
            value = journaled(DyingText, "dying_" + attribute.strip("_"), label, self.journal, owner=function,
                              watched=attribute)
        else:
            value = self.build(name)
        setattr(function, attribute, value)

    # -- the binding's answers

    @staticmethod
    def _intercept(member, first_call_fails):
        replacement = {None: None, "builtin": max, "class": types.SimpleNamespace}[member]
        calls = []

        def intercept(where):
            if where == "member" and replacement is not None:
                return (replacement,)
            if where == "call" and first_call_fails:
                calls.append(where)
                if len(calls) == 1:
                    raise DBusException("the first call fails")
            return None
        return intercept

    def _outcome(self, outcome):
        kind = outcome[0]
        if kind == "raise":
            return EXCEPTIONS[outcome[1]]
        if kind == "value":
            value = self.build(outcome[1])
            return lambda *args, **kwargs: value
        if kind == "deleting":
            label = self.label()
            return lambda *args, **kwargs: journaled(Deleting, None, label, self.journal)
        if kind == "mutate":
            return self._mutation(outcome[1])
        call = self.call(outcome[1])
        return lambda *args, **kwargs: call()

    def _mutation(self, what):
        broker = self.broker

        def mutate(*args, **kwargs):
            self.journal.append(("mutation", what))
            if what == "clear cache":
                broker.cache.clear()
            elif what == "drop rules":
                del broker.rules
            else:
                broker.rules.pop(B, None)
            return "mutated"
        return mutate

    # -- calls

    def call(self, call):
        """The call of a description, as a function of no argument; its
        arguments are built when it runs, and held by nothing else (but for
        a call "again" of the same objects)."""
        if call[0] == "again":
            return self._again(call[1])
        cls_name, method, arguments, style = call

        def run():
            if cls_name == "probe":
                return self.depth_reached()
            values = [(name, self.build(value)) for name, value in arguments]
            if self.first is None:
                self.first = (cls_name, method, values)
            if cls_name == "PolicyBus":
                function = getattr(self.policy_bus(self.side.fake.bus, B), method)
            elif style == "unbound":
                function = getattr(self.cls, method)
                values.insert(0, ("self", self.broker))
            else:
                function = getattr(self.broker, method)
            return self.call_with(function, values, style)
        return run

    def _again(self, flags):
        def run():
            cls_name, method, values = self.first
            values = [(name, value) for name, value in values if name not in dict(flags)]
            values += [(name, self.build(value)) for name, value in flags]
            target = self.policy_bus(self.side.fake.bus, B) if cls_name == "PolicyBus" else self.broker
            return self.call_with(getattr(target, method), values, "keyword")
        return run

    def after(self):
        """The state a caller sees afterwards."""
        state = [("invoker", dict(object.__getattribute__(self.broker, "__dict__"))),
                 ("class", {k: v for k, v in vars(self.cls).items() if k != "__annotations__"}),
                 ("namespace", {k: v for k, v in vars(self.module).items() if not k.startswith("_")}),
                 ("mocks", [list(mock.mock_calls) for mock in self.mocks])]
        return state + [(label, Contents(obj)) for label, obj in self.kept]


def imported():
    """What the module imports besides the binding: its own stand-ins."""
    return {}
