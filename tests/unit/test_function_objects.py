"""The methods and functions of both modules as function objects: what a
caller's code does with a Python function (copy it, pickle it by name,
rename it, decorate it, give it attributes, hold it weakly) gives what it
gives with the pure-Python twin's own functions, on the same interpreter.

Read-only where a Python function's is writable: __defaults__ and
__kwdefaults__ (the binder keeps its own defaults).
"""

import builtins
import copy
import functools
import gc
import inspect
import pickle
import sys
import weakref

import pytest

from support.installed import LABELLED
from support.loading import load_fresh, load_twin
from support.texts import masked


@pytest.fixture
def modules(fake, framework, monkeypatch):
    """Both modules and their twins, each in sys.modules under its own name,
    as an import puts it there (pickle finds functions through it)."""
    loaded = {}
    for kind, name in LABELLED:
        ours = load_fresh(name)
        twin = load_twin(kind)
        monkeypatch.setitem(sys.modules, name, ours)
        monkeypatch.setitem(sys.modules, "twin_" + kind, twin)
        loaded[kind] = (ours, twin)
    return loaded


def function_of(module, kind, name):
    if kind == "rulebroker":
        return vars(module.Rulebroker.__wrapped__)[name]
    return getattr(module, name)


def outcome(action, function, module):
    """What the action gave, or the class and text of what it raised."""
    try:
        return "gave", action(function, module)
    except Exception as e:
        text = masked(str(e), "").replace(module.__name__, "<module>")
        return "raised", type(e).__name__, text


def renamed(f, _):
    f.__name__ = "renamed"
    f.__qualname__ = "Other.renamed"
    return f.__name__, f.__qualname__, repr(f).split(" at ")[0]


def rename_error_names_the_function(f, _):
    f.__qualname__ = "Other.renamed"
    f.__name__ = "renamed"
    f(*range(20))


class Text(str):
    pass


def renamed_with_str_subclasses(f, _):
    f.__name__, f.__qualname__ = Text("renamed"), Text("Other.renamed")
    return type(f.__name__).__name__, type(f.__qualname__).__name__, f.__name__, f.__qualname__


class Dying(str):
    """A name that, when it dies, writes down the name its function has then."""

    def __del__(self):
        self.log.append((self.function.__name__, self.function.__qualname__))


def old_name_dropped_after_the_new_one_is_stored(f, _):
    log = []
    for attribute in ("__name__", "__qualname__"):
        old = Dying("old")
        old.log, old.function = log, f
        setattr(f, attribute, old)
        del old
        setattr(f, attribute, "new")
        gc.collect()
    return log


def annotations_reset(f, _):
    before = f.__annotations__
    f.__annotations__ = None
    after_none = f.__annotations__
    del f.__annotations__
    after_del = f.__annotations__
    return after_none == {} and after_del == {} and after_none is not before and after_del is not after_none


def annotations_replaced(f, _):
    mine = {"bus_name": "str"}
    f.__annotations__ = mine
    return f.__annotations__ is mine


def attributes(f, _):
    f.flag = True
    f.__dict__["other"] = 1
    return vars(f), f.flag


def dict_replaced(f, _):
    f.__dict__ = {"a": 1}
    return f.a


def wrapped(f, _):
    @functools.wraps(f)
    def wrapper(*args, **kwargs):
        return f(*args, **kwargs)
    f.marker = "kept"
    return (functools.wraps(f)(lambda: None).marker, wrapper.__name__, wrapper.__qualname__, wrapper.__doc__ == f.__doc__,
            wrapper.__wrapped__ is f)


def decorated_in_place(f, _):
    # What functools.update_wrapper does to a wrapper that is ours.
    def other():
        """other's doc"""
    other.extra = 1
    functools.update_wrapper(f, other)
    return f.__name__, f.__doc__, f.extra, f.__wrapped__ is other


def weakly_held(f, _):
    ref = weakref.ref(f)
    return ref() is f


def weak_method(f, _):
    class Holder:
        pass
    Holder.method = f
    holder = Holder()
    method = weakref.WeakMethod(holder.method)
    return method() == holder.method


def pickled(f, _):
    return pickle.loads(pickle.dumps(f)) is f


def return_annotated(f, _):
    f.__annotations__["return"] = "tuple"
    spec = inspect.getfullargspec(f)
    return str(inspect.signature(f)), spec.args, spec.defaults, spec.annotations


def evaluated_annotations(f, _):
    if sys.version_info < (3, 10):
        return "no eval_str before 3.10"
    f.__annotations__["return"] = "tuple"
    return str(inspect.signature(f, eval_str=True))


def signature_written(f, _):
    # What a decorator that changes the visible signature does.
    f.__signature__ = inspect.Signature([inspect.Parameter("x", inspect.Parameter.POSITIONAL_ONLY)])
    written = str(inspect.signature(f)), sorted(vars(f))
    del f.__signature__
    return written, str(inspect.signature(f))


def text_signature_written(f, _):
    f.__text_signature__ = "(a, b=1)"
    return str(inspect.signature(f)), sorted(vars(f))


def wrapped_by_attribute(f, _):
    def other(a, b: int = 2) -> str:
        pass
    f.__wrapped__ = other
    return str(inspect.signature(f)), str(inspect.signature(f, follow_wrapped=False))


def code_parameters(f, _):
    code = f.__code__
    return (code.co_argcount, code.co_posonlyargcount, code.co_kwonlyargcount,
            code.co_varnames[:code.co_argcount], code.co_name, getattr(code, "co_qualname", None),
            code.co_flags & (inspect.CO_VARARGS | inspect.CO_VARKEYWORDS))


def module_written(f, module):
    seen = []
    f.__module__ = "elsewhere"
    seen.append((f.__module__, getattr(f, "".join(["__mod", "ule__"])), sorted(vars(f))))
    f.__dict__.clear()
    seen.append(f.__module__)
    del f.__module__
    seen.append(f.__module__)
    del f.__module__
    seen.append(f.__module__)
    f.__module__ = module.__name__
    return seen


def builtins_attribute(f, _):
    return hasattr(f, "__builtins__") and f.__builtins__ is vars(builtins)


ACTIONS = [
    ("copy", lambda f, _: copy.copy(f) is f),
    ("deepcopy-of-a-table", lambda f, _: copy.deepcopy({"callbacks": [f, (f,)]})["callbacks"][1][0] is f),
    ("globals", lambda f, module: f.__globals__ is vars(module)),
    ("defaults", lambda f, _: (f.__defaults__, f.__kwdefaults__)),
    ("renamed", renamed),
    ("renamed-in-argument-errors", rename_error_names_the_function),
    ("renamed-with-str-subclasses", renamed_with_str_subclasses),
    ("old-name-dropped-after-the-new-one-is-stored", old_name_dropped_after_the_new_one_is_stored),
    ("name-not-str", lambda f, _: setattr(f, "__name__", b"invoke")),
    ("qualname-not-str", lambda f, _: setattr(f, "__qualname__", None)),
    ("name-deleted", lambda f, _: delattr(f, "__name__")),
    ("annotations-reset", annotations_reset),
    ("annotations-replaced", annotations_replaced),
    ("annotations-not-dict", lambda f, _: setattr(f, "__annotations__", [("bus_name", "str")])),
    ("attributes", attributes),
    ("dict-replaced", dict_replaced),
    ("dict-not-dict", lambda f, _: setattr(f, "__dict__", 1)),
    ("dict-deleted", lambda f, _: delattr(f, "__dict__")),
    ("functools-wraps", wrapped),
    ("update-wrapper-onto-it", decorated_in_place),
    ("weakref", weakly_held),
    ("weak-method", weak_method),
    ("pickle", pickled),
    ("signature-return-annotation", return_annotated),
    ("signature-eval-str", evaluated_annotations),
    ("signature-written", signature_written),
    ("text-signature-written", text_signature_written),
    ("signature-follows-wrapped", wrapped_by_attribute),
    ("code-parameters", code_parameters),
    ("module-written-and-deleted", module_written),
    ("builtins", builtins_attribute),
]

FUNCTIONS = [
    ("rulebroker", "invoke"),
    ("rulebroker", "select_object_and_parameters"),
    ("rulebroker", "__init__"),
    ("sysledger", "get_readable_distro"),
]


@pytest.mark.parametrize("action", [a for _, a in ACTIONS], ids=[name for name, _ in ACTIONS])
@pytest.mark.parametrize("kind, name", FUNCTIONS, ids=["%s.%s" % f for f in FUNCTIONS])
def test_a_function_object_does_what_a_python_function_does(modules, action, kind, name):
    ours, twin = modules[kind]

    expected = outcome(action, function_of(twin, kind, name), twin)
    got = outcome(action, function_of(ours, kind, name), ours)

    assert got == expected


@pytest.mark.parametrize("kind, name", FUNCTIONS, ids=["%s.%s" % f for f in FUNCTIONS])
def test_a_function_freed_by_its_count_clears_its_weak_references_and_attributes(modules, kind, name):
    # Deleted from its class or module, it is freed at once, without the
    # collector, which would clear both itself.
    cleared = []
    for module in modules[kind]:
        holder = module.Rulebroker.__wrapped__ if kind == "rulebroker" else module
        called = []
        function = function_of(module, kind, name)
        function.payload = Payload()
        payload = weakref.ref(function.payload)
        ref = weakref.ref(function, called.append)
        del function
        gc.disable()
        try:
            delattr(holder, name)
            cleared.append((ref() is None, called == [ref], payload() is None))
        finally:
            gc.enable()

    assert cleared == [(True, True, True)] * 2


class Payload:
    """A caller's object, which a weak reference can follow."""


def test_pickle_by_name_refuses_what_it_cannot_find_again(modules):
    # The twin's methods cannot be found through the Singleton wrapper either.
    ours, twin = modules["rulebroker"]
    for module in (twin, ours):
        with pytest.raises(pickle.PicklingError, match="Rulebroker.invoke"):
            pickle.dumps(function_of(module, "rulebroker", "invoke"))


@pytest.mark.parametrize("kind, name", FUNCTIONS, ids=["%s.%s" % f for f in FUNCTIONS])
def test_the_function_type_is_as_plain_as_the_readme_says(modules, kind, name):
    # Python's function type: object its only base, and no new attributes
    # (which the stable ABI can promise from 3.10); the README's table
    # names the base class 3.8 needs.
    function_type = type(function_of(modules[kind][0], kind, name))

    bases = [cls.__name__ for cls in function_type.__mro__[1:]]
    assert bases == (["object"] if sys.version_info >= (3, 9) else ["function_attributes", "object"])
    if sys.version_info >= (3, 10):
        with pytest.raises(TypeError, match="immutable type"):
            function_type.extra = 1
        assert not hasattr(function_type, "extra")


@pytest.mark.parametrize("attribute, value", [("__defaults__", (True,)), ("__kwdefaults__", {})])
def test_defaults_are_read_only(modules, attribute, value):
    ours, _ = modules["rulebroker"]
    function = function_of(ours, "rulebroker", "invoke")

    with pytest.raises(AttributeError):
        setattr(function, attribute, value)
    assert function.__defaults__ == (False, False)


def test_a_mock_checks_calls_against_the_signature_as_the_readme_says(fake, rulebroker):
    # autospec copies the signatures of Python functions and bound methods
    # alone (test_mock_autospec.py); a side effect that binds the real
    # signature checks calls whatever the mock was made from.
    import inspect
    from unittest import mock

    broker = rulebroker.Rulebroker()
    real = broker.invoke
    with mock.patch.object(broker, "invoke", side_effect=lambda *a, **k: inspect.signature(real).bind(*a, **k)):
        with pytest.raises(TypeError, match="method_name"):
            broker.invoke("b", "/p")
        broker.invoke("b", "/p", "m", "i", 1, is_session_bus=True)
    assert fake.member_calls() == []



@pytest.mark.parametrize("make", [lambda t: t(), lambda t: t.__new__(t), lambda t: t("code", {})],
                         ids=["call", "__new__", "arguments"])
def test_the_function_type_makes_no_function_of_its_own(modules, make):
    # A function without its row would crash at its first use.
    for kind, (ours, _) in modules.items():
        function_type = type(function_of(ours, kind, "get_upgrade_version" if kind == "sysledger" else "invoke"))
        with pytest.raises(TypeError, match=r"^cannot create '%s\.function' instances$" % ours.__name__):
            make(function_type)
