"""What importing the rulebroker module builds: names, classes, method objects."""

import inspect
import sys
import types

import pytest

from support.surface import RULEBROKER_METHODS, python_function

MODULE = "orlith.module.rulebroker.rulebroker"

# The specified surface: the one hand-written table of the methods.
METHODS = RULEBROKER_METHODS
METHOD_IDS = ["%s.%s" % row[:2] for row in METHODS]


def classes(rulebroker):
    return {"PolicyBus": rulebroker.PolicyBus, "Rulebroker": rulebroker.Rulebroker.__wrapped__}


@pytest.mark.parametrize("name", ["PolicyBus", "Rulebroker"])
def test_classes_are_plain_classes(rulebroker, name):
    cls = classes(rulebroker)[name]

    assert type(cls) is type
    assert cls.__bases__ == (object,)
    assert (cls.__name__, cls.__qualname__, cls.__module__) == (name, name, MODULE)


def test_namespace_holds_exactly_the_imports_and_the_two_names(fake, rulebroker):
    public = {name for name in vars(rulebroker) if not name.startswith("__")}

    assert public == {"Singleton", "dbus", "json", "logging", "PolicyBus", "Rulebroker"}
    assert rulebroker.dbus is fake
    assert rulebroker.Singleton is sys.modules["orlith.lib.singleton"].Singleton
    invoker_class = rulebroker.Rulebroker.__wrapped__
    assert all(value is not invoker_class for value in vars(rulebroker).values())
    assert [name for name, value in vars(rulebroker).items()
            if isinstance(value, type) and value.__module__ == MODULE] == ["PolicyBus"]
    # Importing opens nothing.
    assert fake.calls == []


def test_singleton_gets_the_class_alone_and_its_result_is_exported(fake, fresh, monkeypatch):
    seen = []
    framework = types.ModuleType("orlith.lib.singleton")

    def Singleton(*args, **kwargs):
        seen.append((args, kwargs))
        return "exported"

    framework.Singleton = Singleton
    monkeypatch.setitem(sys.modules, "orlith.lib.singleton", framework)

    module = fresh(MODULE)

    ((args, kwargs),) = seen
    assert kwargs == {}
    assert len(args) == 1 and type(args[0]) is type and args[0].__qualname__ == "Rulebroker"
    assert module.Rulebroker == "exported"


def test_the_stand_in_singleton_exports_no_class_and_isinstance_refuses_it(rulebroker, broker):
    with pytest.raises(TypeError, match=r"^isinstance\(\) arg 2 must be a type"):
        isinstance(broker, rulebroker.Rulebroker)
    assert type(broker) is rulebroker.Rulebroker.__wrapped__ is type(rulebroker.Rulebroker())


def test_rulebroker_methods_in_definition_order(rulebroker):
    # The table is the whole surface: every list of the methods derives from it.
    for name, cls in classes(rulebroker).items():
        defined = [attribute for attribute, value in vars(cls).items() if callable(value)]

        assert defined == [method for owner, method, _, _ in METHODS if owner == name]


@pytest.mark.parametrize("cls_name, method, parameters, doc", METHODS, ids=METHOD_IDS)
def test_method_names_doc_and_annotations(rulebroker, cls_name, method, parameters, doc):
    function = vars(classes(rulebroker)[cls_name])[method]

    assert function.__name__ == method
    assert function.__qualname__ == "%s.%s" % (cls_name, method)
    assert function.__module__ == MODULE
    assert function.__doc__ == doc
    assert list(function.__annotations__.items()) == list(python_function(method, parameters).__annotations__.items())


@pytest.mark.parametrize("cls_name, method, parameters, doc", METHODS, ids=METHOD_IDS)
def test_inspect_signature_of_unbound_and_bound_method(fake, rulebroker, cls_name, method, parameters, doc):
    cls = classes(rulebroker)[cls_name]
    instance = rulebroker.Rulebroker() if cls_name == "Rulebroker" else cls(fake.bus, "org.x")
    expected = inspect.signature(python_function(method, parameters))

    unbound = inspect.signature(getattr(cls, method))
    bound = inspect.signature(getattr(instance, method))

    assert unbound == expected
    assert bound == expected.replace(parameters=list(expected.parameters.values())[1:])


# (method, positional arguments after self, keyword arguments)
BAD_CALLS = [
    ("get_object", ("b",), {}),
    ("get_object", ("b", "/p", "extra"), {}),
    ("get_object", ("b",), {"path": "/p"}),
    ("get_object", ("b", "/p"), {"bus_name": "b"}),
    ("invoke", (), {}),
    ("invoke", ("b", "/p", "m", "i", "x", True, False, "extra"), {}),
    ("invoke", ("b", "/p", "m", "i", "x"), {"echo": False}),
    ("invoke", ("b", "/p", "m", "i", "x", True), {"is_session_bus": True}),
    ("invoke_multi_parameters", ("b", "/p", "m", "i"), {"echo": False}),
    ("invoke_multi_parameters", ("b", "/p", "m", "i", [], False, False, True, "extra"), {}),
    ("invoke_multi_parameters", ("b", "/p", "m", "i", []), {"parameter": []}),
    ("try_invoke", ("b", "/p", "m", "i", "x"), {"is_retry": True}),
    ("try_invoke_multi_parameters", ("b", "/p", "m", "i", []), {"echo": False}),
    ("try_invoke_multi_parameters_throws_exception", ("b", "/p", "m", "i", [], False, "extra"), {}),
    ("get_status", ("b", "/p", "i", None), {}),
    ("set_status", ("b", "/p", "i"), {}),
    ("try_get_status", ("b", "/p"), {"interface": "i", "status": 1}),
    ("try_set_status", ("b", "/p", "i", 1), {"status": 1}),
    ("select_object", ("b",) * 8, {"alternative": "x"}),
    ("select_object", ("b",) * 7, {}),
    ("select_object_and_parameters", ("b",) * 4 + ([],) + ("b",) * 4 + ([],), {"bus_name": "b"}),
    ("select_object_and_parameters", ("b",) * 4 + ([],) + ("b",) * 4 + ([], True, "extra"), {}),
    # A keyword fault is reported before a surplus of positional arguments.
    ("get_object", ("b", "/p", "extra"), {"bogus": 1}),
    ("get_object", ("b", "/p", "extra"), {"bus_name": "b"}),
    # Keys that are not str: from 3.9 before anything else, in 3.8 in order.
    ("get_object", ("b", "/p"), {1: 2}),
    ("get_object", ("b", "/p", "extra"), {"bogus": 1, 2: 3}),
    ("get_object", (), {2: 3, "bogus": 1}),
    # Misspelt keywords (3.13 suggests the closest name).
    ("invoke", ("b", "/p", "m", "i", "x"), {"is_sesion_bus": True}),
    ("get_object", ("b",), {"Object_Path": "/p"}),
    ("try_invoke", ("b", "/p", "m", "i", "x"), {"isretry": True}),
    ("select_object", ("b",) * 8, {"alternative_bus_nam": "x"}),
]


@pytest.mark.parametrize("method, args, kwargs", BAD_CALLS,
                         ids=["%s-%d" % (row[0], i) for i, row in enumerate(BAD_CALLS)])
@pytest.mark.parametrize("form", ["bound", "function"])
def test_signature_errors_come_before_any_bus_traffic(fake, broker, records, method, args, kwargs, form):
    # A bound method lets the interpreter vet a **dict's keys first; the
    # function called directly gets the caller's dict as it is.
    parameters = next(row[2] for row in METHODS if row[:2] == ("Rulebroker", method))
    expected_function = python_function("Rulebroker." + method, parameters)
    function = getattr(type(broker), method)
    if form == "bound":
        expected_function = types.MethodType(expected_function, broker)
        function = getattr(broker, method)
    else:
        args = (broker,) + args
    with pytest.raises(TypeError) as expected:
        expected_function(*args, **kwargs)

    with pytest.raises(TypeError) as raised:
        function(*args, **kwargs)

    assert str(raised.value) == str(expected.value)
    assert fake.calls == []
    assert records() == []
    assert broker.rules == {} and broker.cache == set()


# (call on the class, the same call on the equivalent Python function f)
POLICY_BUS_BAD_CALLS = [
    ("__init__", lambda PolicyBus, bus: PolicyBus(bus), lambda f, bus: f(object(), bus)),
    ("get_object", lambda PolicyBus, bus: PolicyBus(bus, "org.x").get_object("/p", bus_name="org.x"),
     lambda f, bus: f(object(), "/p", bus_name="org.x")),
    # Nothing at all: self is missing too, and named first.
    ("get_object", lambda PolicyBus, bus: PolicyBus.get_object(), lambda f, bus: f()),
    ("__init__", lambda PolicyBus, bus: PolicyBus.__init__(), lambda f, bus: f()),
]
POLICY_BUS_PARAMETERS = {"__init__": "(self, bus, bus_name)", "get_object": "(self, path)"}


@pytest.mark.parametrize("method, call, expected_call", POLICY_BUS_BAD_CALLS,
                         ids=["%s-%d" % (row[0], i) for i, row in enumerate(POLICY_BUS_BAD_CALLS)])
def test_policy_bus_signature_errors(fake, rulebroker, method, call, expected_call):
    with pytest.raises(TypeError) as expected:
        expected_call(python_function("PolicyBus." + method, POLICY_BUS_PARAMETERS[method]), fake.bus)

    with pytest.raises(TypeError) as raised:
        call(rulebroker.PolicyBus, fake.bus)

    assert str(raised.value) == str(expected.value)
    assert fake.calls == []


def _module_without_singleton():
    return types.ModuleType("orlith.lib.singleton")


@pytest.mark.parametrize("name, replacement, message", [
    ("orlith.lib.singleton", _module_without_singleton, "Singleton"),
    ("dbus", None, "dbus"),
    ("json", None, "json"),
    ("logging", None, "logging"),
], ids=["no-Singleton", "no-dbus", "no-json", "no-logging"])
def test_missing_import_fails_the_import(fake, fresh, monkeypatch, name, replacement, message):
    monkeypatch.setitem(sys.modules, name, replacement() if replacement else None)

    with pytest.raises(ImportError, match=message):
        fresh(MODULE)
    assert fake.calls == []
