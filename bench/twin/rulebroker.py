"""Pure-Python twin of orlith.module.rulebroker.rulebroker, for the benchmarks.

Same calls on the binding, same records, same results as the C++ module, in
the same order; written the way a careful Python developer would write the
module, so that the C++ is measured against a fair opponent.  The benchmark
checks both against a recording fake before it times anything.
"""

from orlith.lib.singleton import Singleton
import dbus
import json
import logging

_RESPONDER = "com.devud.ridarozeda.rulebroker"
_RESPONDER_PATH = "/ridarozeda/Responser"
_SEARCH_RESULTS = "com.devud.softwarecenter.getsearchresults"
_TYPE_ERROR = "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"
_NONE4 = (None, None, None, None)
_NONE5 = (None, None, None, None, None)


class PolicyBus:
    def __init__(self, bus, bus_name):
        self.objects = {}
        self.bus_name = bus_name
        self.bus = bus

    def get_object(self, path):
        if path not in self.objects:
            self.objects[path] = self.bus.get_object(self.bus_name, path)
        return self.objects[path]


def _type_name(value):
    cls = type(value)
    if cls.__module__ == "builtins":
        return cls.__qualname__
    return "%s.%s" % (cls.__module__, cls.__qualname__)


def _refuse(names, values, expected):
    for name, value, kind in zip(names, values, expected):
        if value is not None and type(value) is not kind:
            raise TypeError(_TYPE_ERROR % (name, kind.__name__, _type_name(value)))


_OBJECT_NAMES = ("bus_name", "object_path", "method", "interface", "alternative_bus_name",
                 "alternative_object_path", "alternative_method", "alternative_interface")
_OBJECT_TYPES = (str,) * 8
_PARAMETER_NAMES = ("bus_name", "object_path", "method", "interface", "parameters",
                    "alternative_bus_name", "alternative_object_path", "alternative_method",
                    "alternative_interface", "alternative_parameters")
_PARAMETER_TYPES = (str, str, str, str, list, str, str, str, str, list)


class Rulebroker:
    def __init__(self):
        self.system_bus = dbus.SystemBus()
        self.rules = {}
        self.cache = set()

    def select_object(self, bus_name: "unicode", object_path: "unicode", method: "unicode",
                      interface: "unicode", alternative_bus_name: "unicode",
                      alternative_object_path: "unicode", alternative_method: "unicode",
                      alternative_interface: "unicode", is_session_bus=False):
        # The common case (all texts) in one expression; the loop only names the culprit.
        if not ((type(bus_name) is str or bus_name is None)
                and (type(object_path) is str or object_path is None)
                and (type(method) is str or method is None)
                and (type(interface) is str or interface is None)
                and (type(alternative_bus_name) is str or alternative_bus_name is None)
                and (type(alternative_object_path) is str or alternative_object_path is None)
                and (type(alternative_method) is str or alternative_method is None)
                and (type(alternative_interface) is str or alternative_interface is None)):
            _refuse(_OBJECT_NAMES, (bus_name, object_path, method, interface, alternative_bus_name,
                                    alternative_object_path, alternative_method,
                                    alternative_interface), _OBJECT_TYPES)
        if bus_name in self.cache:
            return (bus_name, object_path, method, interface)
        if alternative_bus_name in self.cache:
            return (alternative_bus_name, alternative_object_path, alternative_method,
                    alternative_interface)
        return self._probe(bus_name, object_path, alternative_bus_name, alternative_object_path,
                           is_session_bus, (bus_name, object_path, method, interface),
                           (alternative_bus_name, alternative_object_path, alternative_method,
                            alternative_interface), _NONE4)

    def select_object_and_parameters(self, bus_name: "unicode", object_path: "unicode",
                                     method: "unicode", interface: "unicode", parameters: "list",
                                     alternative_bus_name: "unicode",
                                     alternative_object_path: "unicode",
                                     alternative_method: "unicode",
                                     alternative_interface: "unicode",
                                     alternative_parameters: "list", is_session_bus=False):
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
            _refuse(_PARAMETER_NAMES, (bus_name, object_path, method, interface, parameters,
                                       alternative_bus_name, alternative_object_path,
                                       alternative_method, alternative_interface,
                                       alternative_parameters), _PARAMETER_TYPES)
        if bus_name in self.cache:
            return (bus_name, object_path, method, interface, parameters)
        if alternative_bus_name in self.cache:
            return (alternative_bus_name, alternative_object_path, alternative_method,
                    alternative_interface, alternative_parameters)
        return self._probe(bus_name, object_path, alternative_bus_name, alternative_object_path,
                           is_session_bus, (bus_name, object_path, method, interface, parameters),
                           (alternative_bus_name, alternative_object_path, alternative_method,
                            alternative_interface, alternative_parameters), _NONE5)

    def _probe(self, bus_name, object_path, alternative_bus_name, alternative_object_path,
               is_session_bus, primary, alternative, nothing):
        if is_session_bus:
            responder = self.system_bus.get_object(_RESPONDER, _RESPONDER_PATH)
            if responder.check_object_exists(
                    json.dumps({"bus_name": bus_name, "object_path": object_path}),
                    dbus_interface=_RESPONDER, timeout=2):
                self.cache.add(bus_name)
                return primary
            if responder.check_object_exists(
                    json.dumps({"bus_name": alternative_bus_name,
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

    def get_object(self, bus_name, object_path):
        system_bus = self.system_bus
        if bus_name not in self.rules:
            self.rules[bus_name] = PolicyBus(system_bus, bus_name)
        return self.rules[bus_name].get_object(object_path)

    def invoke(self, bus_name, object_path, method_name, interface, parameter,
               is_session_bus=False, is_retry=False):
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
        return self.invoke(bus_name, object_path, "GetStatus", interface, None)

    def set_status(self, bus_name, object_path, interface, status):
        return self.invoke(bus_name, object_path, "SetStatus", interface, status)

    def try_invoke(self, bus_name, object_path, method_name, interface, parameter,
                   is_session_bus=False):
        try:
            return self.invoke(bus_name, object_path, method_name, interface, parameter,
                               is_session_bus)
        except Exception as e:
            logging.error(f"POLICY INVOCATION ERROR b:{bus_name}, p:{object_path}, "
                          f"m:{method_name}, i:{interface} - {e}")
            return -1

    def try_invoke_multi_parameters(self, bus_name, object_path, method_name, interface,
                                    parameters, is_session_bus=False):
        try:
            return self.invoke_multi_parameters(bus_name, object_path, method_name, interface,
                                                parameters, is_session_bus)
        except Exception as e:
            logging.error(f"POLICY INVOCATION ERROR bus:{bus_name}, path:{object_path}, "
                          f"method:{method_name},interface:{interface}, param:{parameters} - {e}")
            return -1

    def try_invoke_multi_parameters_throws_exception(self, bus_name, object_path, method_name,
                                                     interface, parameters, is_session_bus=False):
        return self.invoke_multi_parameters(bus_name, object_path, method_name, interface,
                                            parameters, is_session_bus)

    def try_get_status(self, bus_name, object_path, interface):
        try:
            return self.invoke(bus_name, object_path, "GetStatus", interface, None)
        except Exception as e:
            logging.warning(f"FAILED TO GET POLICY STATUS b:{bus_name}, p:{object_path}, "
                            f"i:{interface} - {e}")
            return -1

    def try_set_status(self, bus_name, object_path, interface, status):
        try:
            return self.invoke(bus_name, object_path, "SetStatus", interface, status)
        except Exception as e:
            logging.warning(f"FAILED TO SET POLICY RULE b:{bus_name}, p:{object_path}, "
                            f"i:{interface} - {e}")
            return -1


Rulebroker = Singleton(Rulebroker)
