"""Which forms of unittest.mock's autospec check a call against a method's
signature, as the README's table under "Methods as function objects" says.

mock copies the signature of a types.FunctionType or a types.MethodType
only. A bound method of the modules is a real MethodType, so a mock made
from one refuses a bad call; the function itself, taken from the class or
the module, is of the module's own function type, and a mock made from it
takes anything. The twin's Python functions are checked in every form.
"""

import sys
from unittest import mock

import pytest

from support.loading import load_fresh, load_twin

BAD = ("b", "/p")  # invoke without method_name, interface and parameter
GOOD = ("b", "/p", "m", "i", 1)


def patched_instance(broker, args):
    with mock.patch.object(broker, "invoke", autospec=True):
        broker.invoke(*args)


def patched_class(broker, args):
    with mock.patch.object(type(broker), "invoke", autospec=True):
        broker.invoke(*args)


# (how the mock is made and called, whether the module's method is checked)
FORMS = {
    "create_autospec(broker.invoke)": (lambda broker, args: mock.create_autospec(broker.invoke)(*args), True),
    "create_autospec(broker)": (lambda broker, args: mock.create_autospec(broker).invoke(*args), True),
    "patch.object(broker, autospec=True)": (patched_instance, True),
    "create_autospec(cls.invoke)": (lambda broker, args: mock.create_autospec(type(broker).invoke)(broker, *args),
                                    False),
    "create_autospec(cls)": (lambda broker, args: mock.create_autospec(type(broker))().invoke(*args), False),
    "create_autospec(cls, instance=True)": (
        lambda broker, args: mock.create_autospec(type(broker), instance=True).invoke(*args), False),
    "patch.object(cls, autospec=True)": (patched_class, False),
}


@pytest.fixture(params=["module", "twin"])
def side(request, fake):
    return request.param, load_fresh("orlith.module.rulebroker.rulebroker") if request.param == "module" \
        else load_twin("rulebroker")


@pytest.mark.parametrize("form", list(FORMS))
def test_a_bad_call_is_refused_where_mock_reads_the_signature(side, form):
    kind, module = side
    make_and_call, checked = FORMS[form]
    broker = module.Rulebroker()

    make_and_call(broker, GOOD)
    if checked or kind == "twin":
        with pytest.raises(TypeError):
            make_and_call(broker, BAD)
    else:
        make_and_call(broker, BAD)


@pytest.mark.parametrize("patch", [
    lambda module: mock.patch.object(module, "get_upgrade_version", autospec=True),
    lambda module: mock.patch(module.__name__ + ".get_upgrade_version", autospec=True),
], ids=["patch.object(sysledger)", "patch(name)"])
def test_a_module_function_patched_with_autospec_takes_anything(fake, framework, monkeypatch, patch):
    import orlith.module

    module = load_fresh("orlith.module.sysledger")
    # Where patch() finds it by name: as an attribute of its package before 3.11.
    monkeypatch.setitem(sys.modules, module.__name__, module)
    monkeypatch.setattr(orlith.module, "sysledger", module, raising=False)

    with patch(module):
        module.get_upgrade_version("no", "arguments", expected=True)
