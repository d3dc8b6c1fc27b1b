"""The type stubs of the modules under test (beside them in a build tree, in
orlith-stubs/ of an install) declare what the modules have.

Every module function and every method of the module's classes must be in
its stub with the parameter list that inspect.signature() reports at run
time (names, order, kinds and defaults), and the stub declares nothing that
the module lacks.
"""

import ast
import importlib.util
import inspect

import pytest

from support.installed import stub_of

MODULES = ["orlith.module.rulebroker.rulebroker", "orlith.module.sysledger"]


def stub_path(module_name):
    return stub_of(module_name, importlib.util.find_spec(module_name).origin)


def render(parameters):
    """(name, default-or-None) pairs as a signature text, "(self, a, b=False)"."""
    return "(%s)" % ", ".join(name if default is None else "%s=%r" % (name, default)
                              for name, default in parameters)


def stub_signatures(path):
    """{qualified name: signature text} of the stub's functions and methods."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)

    def signature(function):
        args = function.args
        assert not (args.posonlyargs or args.vararg or args.kwonlyargs or args.kwarg), \
            "%s: only plain positional-or-keyword parameters are expected" % function.name
        defaults = [None] * (len(args.args) - len(args.defaults)) + \
            [ast.literal_eval(d) for d in args.defaults]
        return render(zip((a.arg for a in args.args), defaults))

    found = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            found[node.name] = signature(node)
        elif isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    found["%s.%s" % (node.name, item.name)] = signature(item)
    return found


def runtime_signatures(module):
    """{qualified name: signature text} of the module's own functions and of
    the methods of its classes (a Singleton-wrapped class under its name)."""
    found = {}

    def add(name, function):
        parameters = inspect.signature(function).parameters.values()
        assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in parameters), name
        found[name] = render((p.name, None if p.default is p.empty else p.default)
                             for p in parameters)

    for name, value in vars(module).items():
        cls = getattr(value, "__wrapped__", value)
        if isinstance(cls, type) and cls.__module__ == module.__name__:
            for attribute, method in vars(cls).items():
                if callable(method) and not isinstance(method, type):
                    add("%s.%s" % (name, attribute), method)
        elif callable(value) and getattr(value, "__module__", None) == module.__name__:
            add(name, value)
    return found


@pytest.mark.parametrize("module_name", MODULES, ids=lambda name: name.rsplit(".", 1)[1])
def test_stub_matches_runtime_signatures(fake, fresh, module_name):
    module = fresh(module_name)
    runtime = runtime_signatures(module)

    assert stub_signatures(stub_path(module_name)) == runtime
    # The comparison is only as good as the surface it found.
    assert any("." in name for name in runtime)
