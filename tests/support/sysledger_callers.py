"""Callers of the sysledger module as hypothesis draws them: the world each
meets (what the framework's get_distro and call_dbus_method answer or
raise, what open() gives for /etc/os-release and /etc/hostname, a context
manager whose __exit__ swallows, raises or answers an object whose truth
test raises, `re` and `logging` replaced in the module's namespace, a
get_distro that calls back) and a few calls of its functions and methods,
with arguments they refuse now and then.

Everything is drawn as a description of plain data; World builds it on one
side (support.oracle.Side), afresh for each.
"""

import re
import types

from hypothesis import strategies as st

from support.caller_values import ANY, FLAG, RAISED, Builder, EXCEPTIONS, containers, plain, texts
from support.exceptions import Boom
from support.journaled import File, Flag, journaled
from support.oracle import Contents
from support.sysledger_fakes import HOSTNAME_FILE, OS_RELEASE_FILE

DISTROS = ("v101", "v11", "v10", "v101\n", " v11 ", "v12", "")
VERSIONS = ("2303", "2303.1", '"2207"', " 2303 \n", "23031", "abc", "\u0662\u0663\u0660\u0663", "2303.1.5", "",
            "2303\n")
LINES = ('DEVUD_RELEASE_ID="2207"\n', "NAME=Devud\n", "DEVUD_RELEASE_ID = 2207\n", "DEVUD_RELEASE_ID=2303.1=5\n",
         "no equals\n", "DEVUD_RELEASE_ID=\u0662\u0663\u0660\u0663", "  DEVUD_RELEASE_ID=2303.12  \n",
         "DEVUD_RELEASE_ID=\n")
HOSTNAMES = ("host-7\n", "  \n", "", "a\nb\n")
FILE_BEHAVIOURS = ("enter-other", "exit-true", "exit-flag", "exit-raises", "read-raises", "lines-journaled")

VERSION = st.one_of(texts(VERSIONS), containers(texts(VERSIONS)), FLAG, ANY)


def files(pool):
    """A file for a fixed path: its lines and behaviours, or none at all."""
    return st.one_of(st.none(), st.tuples(st.lists(texts(pool), max_size=3),
                                          st.frozensets(st.sampled_from(FILE_BEHAVIOURS), max_size=3).map(sorted)))


WORLD = st.fixed_dictionaries({
    "distro": st.one_of(texts(DISTROS), plain(DISTROS), ANY, RAISED),
    "reply": st.one_of(st.just(("plain", None)), st.just(("plain", None)), VERSION, RAISED),
    "os_release": files(LINES),
    "hostname": files(HOSTNAMES),
    "globals": st.lists(st.sampled_from([("re", "noted"), ("re", "odd match"), ("re", "raises"),
                                         ("logging", "noted"), ("logging", "raises"),
                                         ("get_distro", "recursing")]), max_size=2, unique=True),
})

FUNCTIONS = ("get_readable_distro", "get_upgrade_version", "get_hostname", "Sysledger")
# ("depth", "probe"): how deep Python recursion gets after what ran before.
CALLS = st.one_of(st.tuples(st.sampled_from(FUNCTIONS), st.sampled_from(["plain", "plain", "too-many", "keyword",
                                                                         "unbound"])),
                  st.just(("depth", "probe")))
CALLERS = st.tuples(WORLD, st.lists(CALLS, min_size=1, max_size=3))


def imported():
    """What the module imports besides the binding: stand-ins of the
    framework's modules (the world puts its own get_distro and
    call_dbus_method into the module's namespace)."""
    utils = types.ModuleType("orlith.module.utils")
    utils.get_distro = utils.call_dbus_method = lambda *args: None
    deployment = types.ModuleType("orlith.lib.deployment")
    deployment.ConfigurationSingleton = lambda: types.SimpleNamespace(configobj={"configured": True})
    return {"orlith.module.utils": utils, "orlith.lib.deployment": deployment}


class World(Builder):
    """Builds one caller's world on ``side`` and makes its calls."""

    def __init__(self, side, world):
        super().__init__(side)
        module = self.module
        self.ledger = side.remember(module.Sysledger(), "ledger")
        side.fake.calls.clear()
        module.get_distro = self.noted("get_distro", self._answer(world["distro"]))
        module.call_dbus_method = self.noted("call_dbus_method", self._answer(world["reply"]))
        self.files = {OS_RELEASE_FILE: self._file(world["os_release"]), HOSTNAME_FILE: self._file(world["hostname"])}
        module.open = self.noted("open", self._open)
        for name, kind in world["globals"]:
            self._replace(name, kind)

    def _answer(self, description):
        if description[0] == "raise":
            error = EXCEPTIONS[description[1]]

            def raises(*args):
                raise error(description[1])
            return raises
        value = self.build(description)
        return lambda *args: value

    def _file(self, description):
        if description is None:
            return None
        lines, behaviours = description
        label = self.label()
        other = journaled(File, None, label + ".other", self.journal, lines=["other\n"])
        answer = journaled(Flag, None, label + ".answer", self.journal, ("bool-raises",))
        return self.kept_as(label, journaled(File, None, label, self.journal, behaviours, other=other, answer=answer,
                                             lines=[self.build(line) for line in lines]))

    def _open(self, path, *args, **kwargs):
        found = self.files.get(path)
        if found is None:
            raise FileNotFoundError(2, "No such file or directory", path)
        return found

    def _replace(self, name, kind):
        module = self.module
        if name == "re":
            def raises(pattern, text):
                raise Boom("no match")

            def odd_match(pattern, text):
                found = re.match(pattern, text)
                return journaled(Flag, None, self.label(), self.journal, ("true",) if found else ())
            match = {"noted": re.match, "odd match": odd_match, "raises": raises}[kind]
            module.re = types.SimpleNamespace(match=self.noted("re.match", match))
        elif name == "logging":
            module.logging = self.logging_stand_in(kind)
        else:
            module.get_distro = self.noted("get_distro", lambda: module.get_readable_distro())
        self.journal.append(("world", "replaced", name))

    def call(self, call):
        name, style = call

        def run():
            if style == "probe":
                return self.depth_reached()
            if name == "get_hostname":
                function = getattr(type(self.ledger), name) if style == "unbound" else self.ledger.get_hostname
                arguments = [("self", self.ledger)] if style == "unbound" else []
            elif name == "Sysledger":
                function, arguments = self.module.Sysledger.__wrapped__, []
            else:
                function, arguments = getattr(self.module, name), []
            if style == "too-many":
                return function(*[v for _, v in arguments], None)
            if style == "keyword":
                return function(*[v for _, v in arguments], extra=1)
            return function(*[v for _, v in arguments])
        return run

    def after(self):
        state = [("ledger", dict(object.__getattribute__(self.ledger, "__dict__"))),
                 ("namespace", {k: v for k, v in vars(self.module).items() if not k.startswith("_")})]
        return state + [(label, Contents(obj)) for label, obj in self.kept]
