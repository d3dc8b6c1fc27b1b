"""Client for remote D-Bus methods of the policy services."""

# The pure-Python twin of orlith.module.rulebroker.rulebroker: the Python
# the module replaces, statement by statement wherever a caller can tell
# (what it reads and calls on the caller's objects and the binding, and in
# which order; what it logs, returns and raises; the method surface and doc
# lines). The differential tests run every generated caller on both and
# compare (tests/unit/test_differential_rulebroker.py); the benchmarks
# measure the module against it. The few helpers are module-private: the
# class holds exactly the methods of the module's class.

from orlith.lib.singleton import Singleton
import dbus
import json
import logging

_RESPONDER = "com.devud.ridarozeda.rulebroker"
_RESPONDER_PATH = "/ridarozeda/Responser"
_SEARCH_RESULTS = "com.devud.softwarecenter.getsearchresults"
_FORMAT_ERROR = "unsupported format string passed to "


class PolicyBus:
    def __init__(self, bus, bus_name):
        "PolicyBus.__init__(self, bus, bus_name)"
        self.objects = {}
        self.bus_name = bus_name
        self.bus = bus

    def get_object(self, path):
        "PolicyBus.get_object(self, path)"
        if path not in self.objects:
            self.objects[path] = self.bus.get_object(self.bus_name, path)
        return self.objects[path]


def _type_name(value):
    # The name the interpreter's own messages give the class (its C-level
    # name): bare for a builtin or a class statement's class, "module.Name"
    # for an extension type. object.__format__ prints it, whatever the class
    # or its metaclass define.
    try:
        object.__format__(value, "?")
    except TypeError as e:
        return str(e)[len(_FORMAT_ERROR):-len(".__format__")]


def _check_types(names, values, kinds):
    # Declared argument types, tested in parameter order before any other
    # work: exactly the type, or None.
    for name, value, kind in zip(names, values, kinds):
        if value is not None and type(value) is not kind:
            raise TypeError("Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"
                            % (name, kind.__name__, _type_name(value)))


_OBJECT_NAMES = ("bus_name", "object_path", "method", "interface", "alternative_bus_name",
                 "alternative_object_path", "alternative_method", "alternative_interface")
_OBJECT_TYPES = (str,) * 8
_PARAMETER_NAMES = ("bus_name", "object_path", "method", "interface", "parameters",
                    "alternative_bus_name", "alternative_object_path", "alternative_method",
                    "alternative_interface", "alternative_parameters")
_PARAMETER_TYPES = (str, str, str, str, list, str, str, str, str, list)


def _select(self, bus_name, object_path, alternative_bus_name, alternative_object_path,
            is_session_bus, primary, alternative, nothing):
    # The procedure both selection methods share; each gives its own result
    # tuples. `self.cache` is read at each use.
    if bus_name in self.cache:
        return primary
    if alternative_bus_name in self.cache:
        return alternative
    if is_session_bus:
        responder = self.system_bus.get_object(_RESPONDER, _RESPONDER_PATH)
        if responder.check_object_exists(json.dumps({"bus_name": bus_name, "object_path": object_path}),
                                         dbus_interface=_RESPONDER, timeout=2):
            self.cache.add(bus_name)
            return primary
        if responder.check_object_exists(json.dumps({"bus_name": alternative_bus_name,
                                                     "object_path": alternative_object_path}),
                                         dbus_interface=_RESPONDER, timeout=2):
            self.cache.add(alternative_bus_name)
            return alternative
        return nothing
    try:
        self.get_object(bus_name, object_path)
        self.cache.add(bus_name)
        return primary
    except dbus.exceptions.DBusException:
        logging.debug(f"{bus_name}, {object_path} does not exist. "
                      f"Trying {alternative_bus_name}, {alternative_object_path}")
        try:
            self.get_object(alternative_bus_name, alternative_object_path)
            self.cache.add(alternative_bus_name)
            return alternative
        except dbus.exceptions.DBusException:
            logging.error(f"{alternative_bus_name}, {alternative_object_path} "
                          f"does not exist as well. Ignore.")
            return nothing
    except Exception as e:
        logging.exception(e)
        return nothing


class Rulebroker:
    def __init__(self):
        "Rulebroker.__init__(self)"
        self.system_bus = dbus.SystemBus()
        self.rules = {}
        self.cache = set()

    def select_object(self, bus_name: "unicode", object_path: "unicode", method: "unicode",
                      interface: "unicode", alternative_bus_name: "unicode",
                      alternative_object_path: "unicode", alternative_method: "unicode",
                      alternative_interface: "unicode", is_session_bus=False):
        ("Rulebroker.select_object(self, unicode bus_name: str, unicode object_path: str, "
         "unicode method: str, unicode interface: str, unicode alternative_bus_name: str, "
         "unicode alternative_object_path: str, unicode alternative_method: str, "
         "unicode alternative_interface: str, is_session_bus=False)")
        # The common case (all texts) in one expression; the loop names the culprit.
        if not ((type(bus_name) is str or bus_name is None)
                and (type(object_path) is str or object_path is None)
                and (type(method) is str or method is None)
                and (type(interface) is str or interface is None)
                and (type(alternative_bus_name) is str or alternative_bus_name is None)
                and (type(alternative_object_path) is str or alternative_object_path is None)
                and (type(alternative_method) is str or alternative_method is None)
                and (type(alternative_interface) is str or alternative_interface is None)):
            _check_types(_OBJECT_NAMES, (bus_name, object_path, method, interface, alternative_bus_name,
                                         alternative_object_path, alternative_method,
                                         alternative_interface), _OBJECT_TYPES)
        return _select(self, bus_name, object_path, alternative_bus_name, alternative_object_path,
                       is_session_bus, (bus_name, object_path, method, interface),
                       (alternative_bus_name, alternative_object_path, alternative_method,
                        alternative_interface), (None, None, None, None))

    def select_object_and_parameters(self, bus_name: "unicode", object_path: "unicode",
                                     method: "unicode", interface: "unicode", parameters: "list",
                                     alternative_bus_name: "unicode",
                                     alternative_object_path: "unicode",
                                     alternative_method: "unicode",
                                     alternative_interface: "unicode",
                                     alternative_parameters: "list", is_session_bus=False):
        ("Rulebroker.select_object_and_parameters(self, unicode bus_name: str, "
         "unicode object_path: str, unicode method: str, unicode interface: str, "
         "list parameters: list, unicode alternative_bus_name: str, "
         "unicode alternative_object_path: str, unicode alternative_method: str, "
         "unicode alternative_interface: str, list alternative_parameters: list, "
         "is_session_bus=False)")
        if not ((type(bus_name) is str or bus_name is None)
                and (type(object_path) is str or object_path is None)
                and (type(method) is str or method is None)
                and (type(interface) is str or interface is None)
                and (type(parameters) is list or parameters is None)
                and (type(alternative_bus_name) is str or alternative_bus_name is None)
                and (type(alternative_object_path) is str or alternative_object_path is None)
                and (type(alternative_method) is str or alternative_method is None)
                and (type(alternative_interface) is str or alternative_interface is None)
                and (type(alternative_parameters) is list or alternative_parameters is None)):
            _check_types(_PARAMETER_NAMES, (bus_name, object_path, method, interface, parameters,
                                            alternative_bus_name, alternative_object_path,
                                            alternative_method, alternative_interface,
                                            alternative_parameters), _PARAMETER_TYPES)
        return _select(self, bus_name, object_path, alternative_bus_name, alternative_object_path,
                       is_session_bus, (bus_name, object_path, method, interface, parameters),
                       (alternative_bus_name, alternative_object_path, alternative_method,
                        alternative_interface, alternative_parameters),
                       (None, None, None, None, None))

    def get_object(self, bus_name, object_path):
        "Rulebroker.get_object(self, bus_name, object_path)"
        system_bus = self.system_bus
        if bus_name not in self.rules:
            self.rules[bus_name] = PolicyBus(system_bus, bus_name)
        return self.rules[bus_name].get_object(object_path)

    def invoke(self, bus_name, object_path, method_name, interface, parameter,
               is_session_bus=False, is_retry=False):
        ("Rulebroker.invoke(self, bus_name, object_path, method_name, interface, parameter, "
         "is_session_bus=False, is_retry=False)")
        if is_session_bus:
            logging.debug(f"INVOKE POLICY SESSION BUS b:{bus_name}, p:{object_path}, "
                          f"m:{method_name}, i:{interface}")
            middleman = self.system_bus.get_object(_RESPONDER, _RESPONDER_PATH).middleman
            request = {"bus_name": bus_name, "object_path": object_path,
                       "method_name": method_name, "interface": interface,
                       "parameters": [parameter]}
            return middleman(json.dumps(request), dbus_interface=_RESPONDER, timeout=5)
        logging.debug(f"INVOKE POLICY SYSTEM BUS b:{bus_name}, p:{object_path}, "
                      f"m:{method_name}, i:{interface}")
        proxy = self.get_object(bus_name, object_path)
        return getattr(proxy, method_name)(parameter, dbus_interface=interface, timeout=5)

    def invoke_multi_parameters(self, bus_name, object_path, method_name, interface, parameters,
                                is_session_bus=False, is_retry=False, echo=True):
        ("Rulebroker.invoke_multi_parameters(self, bus_name, object_path, method_name, interface, "
         "parameters, is_session_bus=False, is_retry=False, echo=True)")
        if is_session_bus:
            if echo:
                logging.debug(f"INVOKE POLICY SESSION BUS b:{bus_name}, p:{object_path}, "
                              f"m:{method_name}, i:{interface}")
                logging.debug(f"PARAMETER: {parameters}")
            middleman = self.system_bus.get_object(_RESPONDER, _RESPONDER_PATH).middleman
            request = {"bus_name": bus_name, "object_path": object_path,
                       "method_name": method_name, "interface": interface,
                       "parameters": parameters}
            timeout = 9.9 if bus_name == _SEARCH_RESULTS else 5
            return middleman(json.dumps(request), dbus_interface=_RESPONDER, timeout=timeout)
        if echo:
            logging.debug(f"INVOKE POLICY SYSTEM BUS b:{bus_name}, p:{object_path}, "
                          f"m:{method_name}, i:{interface}")
            logging.debug(f"PARAMETER: {parameters}")
        proxy = self.get_object(bus_name, object_path)
        if is_retry:
            return getattr(proxy, method_name)(*parameters, dbus_interface=interface, timeout=5)
        try:
            return getattr(proxy, method_name)(*parameters, dbus_interface=interface, timeout=5)
        except Exception:
            logging.warning(f"SYSTEM BUS {bus_name} EXPIRED, TRYING TO RECONNECT.")
            self.rules.pop(bus_name, None)
            return self.invoke_multi_parameters(bus_name, object_path, method_name, interface,
                                                parameters, is_session_bus, is_retry=True,
                                                echo=echo)

    def get_status(self, bus_name, object_path, interface):
        "Rulebroker.get_status(self, bus_name, object_path, interface)"
        return self.invoke(bus_name, object_path, "GetStatus", interface, None)

    def set_status(self, bus_name, object_path, interface, status):
        "Rulebroker.set_status(self, bus_name, object_path, interface, status)"
        return self.invoke(bus_name, object_path, "SetStatus", interface, status)

    def try_invoke(self, bus_name, object_path, method_name, interface, parameter,
                   is_session_bus=False):
        ("Rulebroker.try_invoke(self, bus_name, object_path, method_name, interface, parameter, "
         "is_session_bus=False)")
        try:
            return self.invoke(bus_name, object_path, method_name, interface, parameter,
                               is_session_bus)
        except Exception as e:
            logging.error(f"POLICY INVOCATION ERROR b:{bus_name}, p:{object_path}, "
                          f"m:{method_name}, i:{interface} - {e}")
            return -1

    def try_invoke_multi_parameters(self, bus_name, object_path, method_name, interface,
                                    parameters, is_session_bus=False):
        ("Rulebroker.try_invoke_multi_parameters(self, bus_name, object_path, method_name, "
         "interface, parameters, is_session_bus=False)")
        try:
            return self.invoke_multi_parameters(bus_name, object_path, method_name, interface,
                                                parameters, is_session_bus)
        except Exception as e:
            logging.error(f"POLICY INVOCATION ERROR bus:{bus_name}, path:{object_path}, "
                          f"method:{method_name},interface:{interface}, param:{parameters} - {e}")
            return -1

    def try_invoke_multi_parameters_throws_exception(self, bus_name, object_path, method_name,
                                                     interface, parameters, is_session_bus=False):
        ("Rulebroker.try_invoke_multi_parameters_throws_exception(self, bus_name, object_path, "
         "method_name, interface, parameters, is_session_bus=False)")
        return self.invoke_multi_parameters(bus_name, object_path, method_name, interface,
                                            parameters, is_session_bus)

    def try_get_status(self, bus_name, object_path, interface):
        "Rulebroker.try_get_status(self, bus_name, object_path, interface)"
        try:
            return self.invoke(bus_name, object_path, "GetStatus", interface, None)
        except Exception as e:
            logging.warning(f"FAILED TO GET POLICY STATUS b:{bus_name}, p:{object_path}, "
                            f"i:{interface} - {e}")
            return -1

    def try_set_status(self, bus_name, object_path, interface, status):
        "Rulebroker.try_set_status(self, bus_name, object_path, interface, status)"
        try:
            return self.invoke(bus_name, object_path, "SetStatus", interface, status)
        except Exception as e:
            logging.warning(f"FAILED TO SET POLICY RULE b:{bus_name}, p:{object_path}, "
                            f"i:{interface} - {e}")
            return -1


Rulebroker = Singleton(Rulebroker)
