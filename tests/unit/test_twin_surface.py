"""The pure-Python twins, the oracle of the differential tests, hold the
same surface the modules are held to (tests/support/surface.py): each
class defines exactly the specified methods in their order, with their doc
lines and annotations, and each namespace the specified names beside the
twin's own private helpers."""

import pytest

from support.loading import load_twin
from support.surface import RULEBROKER_METHODS, SYSLEDGER_FUNCTIONS, python_function

NAMESPACES = {
    "rulebroker": ["Singleton", "dbus", "json", "logging", "PolicyBus", "Rulebroker"],
    "sysledger": ["Singleton", "ConfigurationSingleton", "dbus", "logging", "re", "get_distro",
                  "call_dbus_method", "get_readable_distro", "get_upgrade_version", "Sysledger"],
}


@pytest.fixture
def twins(fake, framework):
    return {kind: load_twin(kind) for kind in NAMESPACES}


def unwrapped(twin, name):
    value = getattr(twin, name)
    return getattr(value, "__wrapped__", value)


@pytest.mark.parametrize("kind", sorted(NAMESPACES))
def test_namespace_holds_the_specified_names_and_private_helpers(twins, kind):
    public = [name for name in vars(twins[kind]) if not name.startswith("_")]

    assert public == NAMESPACES[kind]


def test_rulebroker_classes_define_the_specified_methods_in_order(twins):
    for name in ("PolicyBus", "Rulebroker"):
        defined = [attribute for attribute, value in vars(unwrapped(twins["rulebroker"], name)).items()
                   if callable(value)]

        assert defined == [method for owner, method, _, _ in RULEBROKER_METHODS if owner == name]


@pytest.mark.parametrize("cls_name, method, parameters, doc", RULEBROKER_METHODS,
                         ids=["%s.%s" % row[:2] for row in RULEBROKER_METHODS])
def test_rulebroker_method_doc_and_annotations(twins, cls_name, method, parameters, doc):
    function = vars(unwrapped(twins["rulebroker"], cls_name))[method]

    assert (function.__qualname__, function.__doc__) == ("%s.%s" % (cls_name, method), doc)
    assert function.__annotations__ == python_function(method, parameters).__annotations__


@pytest.mark.parametrize("where, name, qualname, doc", SYSLEDGER_FUNCTIONS,
                         ids=[row[1] for row in SYSLEDGER_FUNCTIONS])
def test_sysledger_function_doc(twins, where, name, qualname, doc):
    twin = twins["sysledger"]
    owner = twin if where == "module" else twin.Sysledger.__wrapped__
    function = vars(owner)[name]

    assert (function.__qualname__, function.__doc__) == (qualname, doc)
