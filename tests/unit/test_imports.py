"""The modules' imports are import statements: each goes through the
`__import__` of the builtins, with the module's namespace as its globals,
so that a test that puts its own there (to refuse a module, or to hand out
another one) is heard, as it is by the pure-Python twin on the same
interpreter. A `from ... import a, b` is one call, with both names.
"""

import builtins
import types

import pytest

from support.installed import LABELLED
from support.loading import load_fresh, load_twin

REFUSED = "refused by the test"
MODULES = [kind for kind, _ in LABELLED] + ["twin_" + kind for kind, _ in LABELLED]


def recording(calls, answer=None):
    """An __import__ that writes down each call made by the module's own
    code (not the loader's), then answers with `answer(name, fromlist,
    globals)` where that gives something, else the real one."""
    real = builtins.__import__

    def imported(name, globals=None, locals=None, fromlist=(), level=0):
        if (globals or {}).get("__name__", "").rsplit(".", 1)[-1] in MODULES:
            calls.append((name, fromlist, level, globals is locals,
                          sorted(k for k in globals if k[:2] != "__")))
            given = answer(name, fromlist, globals) if answer else None
            if given is not None:
                return given
        return real(name, globals, locals, fromlist, level)
    return imported


def refuse(refused):
    def answer(name, fromlist, globals):
        if name == refused:
            raise ImportError(REFUSED + ": " + name)
    return answer


def hand_out(wanted, other):
    return lambda name, fromlist, globals: other if name == wanted else None


def rebind_singleton(name, fromlist, globals):
    # An import after Singleton's binds the name anew: the class is wrapped
    # by what the name holds at the end.
    if name == "dbus":
        globals["Singleton"] = OTHER.Singleton


OTHER = types.ModuleType("other")
OTHER.Singleton = lambda cls: ("wrapped", cls.__name__)

ANSWERS = [
    ("as-it-is", None),
    ("json-refused", refuse("json")),
    ("re-refused", refuse("re")),
    ("utils-refused", refuse("orlith.module.utils")),
    ("dbus-another-module", hand_out("dbus", OTHER)),
    ("singleton-from-another-module", hand_out("orlith.lib.singleton", OTHER)),
    ("utils-without-the-names", hand_out("orlith.module.utils", OTHER)),
    ("singleton-rebound-by-a-later-import", rebind_singleton),
]


# What the imports bind, and the class that Singleton wraps last.
BOUND = ("Singleton", "ConfigurationSingleton", "dbus", "json", "logging", "re", "get_distro", "call_dbus_method",
         "Rulebroker", "Sysledger")


def outcome(load, answer, monkeypatch):
    calls = []
    with monkeypatch.context() as patched:
        patched.setattr(builtins, "__import__", recording(calls, answer))
        try:
            module = load()
        except ImportError as e:
            return "raised", str(e), calls
    namespace = {name: (value if value is OTHER or isinstance(value, tuple) else type(value).__name__)
                 for name, value in vars(module).items() if name in BOUND}
    return "imported", namespace, calls


@pytest.mark.parametrize("answer", [a for _, a in ANSWERS], ids=[name for name, _ in ANSWERS])
@pytest.mark.parametrize("kind, name", LABELLED, ids=[kind for kind, _ in LABELLED])
def test_imports_go_through_dunder_import_as_import_statements_do(fake, framework, monkeypatch, kind, name,
                                                                   answer):
    load_fresh(name), load_twin(kind)  # everything they import is imported once, before

    twin = outcome(lambda: load_twin(kind), answer, monkeypatch)
    ours = outcome(lambda: load_fresh(name), answer, monkeypatch)

    assert ours == twin
