"""The specified surface of both modules, written once by hand: every
method and function with its parameter list and doc line.

tests/unit/test_rulebroker_surface.py and test_sysledger_surface.py hold
the modules to these tables, and to nothing more; every other list of the
methods (the bad-input checks' targets, say) derives from them.
"""

import inspect

TEXT = ("bus_name", "object_path", "method", "interface")
ALTERNATIVE = tuple("alternative_" + name for name in TEXT)


def _typed(names, kind):
    return ", ".join("%s %s: %s" % (kind, name, {"unicode": "str", "list": "list"}[kind])
                     for name in names)


def _annotated(names, kind):
    return ", ".join("%s: %r" % (name, kind) for name in names)


# class, method, parameter list as inspect.signature shows it (annotations
# included, as for the equivalent Python method), __doc__.
RULEBROKER_METHODS = [
    ("PolicyBus", "__init__", "(self, bus, bus_name)", "PolicyBus.__init__(self, bus, bus_name)"),
    ("PolicyBus", "get_object", "(self, path)", "PolicyBus.get_object(self, path)"),
    ("Rulebroker", "__init__", "(self)", "Rulebroker.__init__(self)"),
    ("Rulebroker", "select_object",
     "(self, %s, is_session_bus=False)" % _annotated(TEXT + ALTERNATIVE, "unicode"),
     "Rulebroker.select_object(self, %s, %s, is_session_bus=False)"
     % (_typed(TEXT, "unicode"), _typed(ALTERNATIVE, "unicode"))),
    ("Rulebroker", "select_object_and_parameters",
     "(self, %s, parameters: 'list', %s, alternative_parameters: 'list', is_session_bus=False)"
     % (_annotated(TEXT, "unicode"), _annotated(ALTERNATIVE, "unicode")),
     "Rulebroker.select_object_and_parameters(self, %s, list parameters: list, %s, "
     "list alternative_parameters: list, is_session_bus=False)"
     % (_typed(TEXT, "unicode"), _typed(ALTERNATIVE, "unicode"))),
    ("Rulebroker", "get_object", "(self, bus_name, object_path)",
     "Rulebroker.get_object(self, bus_name, object_path)"),
    ("Rulebroker", "invoke",
     "(self, bus_name, object_path, method_name, interface, parameter, is_session_bus=False, is_retry=False)",
     "Rulebroker.invoke(self, bus_name, object_path, method_name, interface, parameter, "
     "is_session_bus=False, is_retry=False)"),
    ("Rulebroker", "invoke_multi_parameters",
     "(self, bus_name, object_path, method_name, interface, parameters, is_session_bus=False, "
     "is_retry=False, echo=True)",
     "Rulebroker.invoke_multi_parameters(self, bus_name, object_path, method_name, interface, "
     "parameters, is_session_bus=False, is_retry=False, echo=True)"),
    ("Rulebroker", "get_status", "(self, bus_name, object_path, interface)",
     "Rulebroker.get_status(self, bus_name, object_path, interface)"),
    ("Rulebroker", "set_status", "(self, bus_name, object_path, interface, status)",
     "Rulebroker.set_status(self, bus_name, object_path, interface, status)"),
    ("Rulebroker", "try_invoke",
     "(self, bus_name, object_path, method_name, interface, parameter, is_session_bus=False)",
     "Rulebroker.try_invoke(self, bus_name, object_path, method_name, interface, parameter, "
     "is_session_bus=False)"),
    ("Rulebroker", "try_invoke_multi_parameters",
     "(self, bus_name, object_path, method_name, interface, parameters, is_session_bus=False)",
     "Rulebroker.try_invoke_multi_parameters(self, bus_name, object_path, method_name, interface, "
     "parameters, is_session_bus=False)"),
    ("Rulebroker", "try_invoke_multi_parameters_throws_exception",
     "(self, bus_name, object_path, method_name, interface, parameters, is_session_bus=False)",
     "Rulebroker.try_invoke_multi_parameters_throws_exception(self, bus_name, object_path, "
     "method_name, interface, parameters, is_session_bus=False)"),
    ("Rulebroker", "try_get_status", "(self, bus_name, object_path, interface)",
     "Rulebroker.try_get_status(self, bus_name, object_path, interface)"),
    ("Rulebroker", "try_set_status", "(self, bus_name, object_path, interface, status)",
     "Rulebroker.try_set_status(self, bus_name, object_path, interface, status)"),
]

# where ("module" or "class"), name, qualified name, __doc__; none of them
# takes an argument besides self.
SYSLEDGER_FUNCTIONS = [
    ("module", "get_readable_distro", "get_readable_distro", "get_readable_distro()"),
    ("module", "get_upgrade_version", "get_upgrade_version", "get_upgrade_version()"),
    ("class", "__init__", "Sysledger.__init__", "Sysledger.__init__(self)"),
    ("class", "get_hostname", "Sysledger.get_hostname", "Sysledger.get_hostname(self)"),
]


def python_function(qualname, parameters):
    """A Python function with the parameter list ``parameters`` (a row's
    text), whose signature, annotations and TypeErrors are the running
    interpreter's own to compare with (the bare name before 3.10, the
    qualified name after, 3.13's spelling hint)."""
    name = qualname.rsplit(".", 1)[-1]
    namespace = {}
    exec("def %s%s: pass" % (name, parameters), namespace)
    function = namespace[name]
    function.__qualname__ = qualname
    return function


def parameters_after_self(cls_name, method, parameters, doc=None):
    """The inspect.Parameter objects of a RULEBROKER_METHODS row, self left out."""
    signature = inspect.signature(python_function("%s.%s" % (cls_name, method), parameters))
    return list(signature.parameters.values())[1:]
