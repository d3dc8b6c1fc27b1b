"""Pure-Python twin of orlith.module.rulebroker.rulebroker, for the leak check.

It takes the same paths as the C++ module (including its retry keeping the
caller's `echo` and dropping the entry with a default), so that a growth the
leak check measures on a path can be compared with what the interpreter
itself does on the same path. It is never installed and never imported by
the agent.
"""

from orlith.lib.singleton import Singleton
import dbus
import json
import logging

RESPONDER_NAME = "com.devud.ridarozeda.rulebroker"
RESPONDER_PATH = "/ridarozeda/Responser"
SEARCH_RESULTS_NAME = "com.devud.softwarecenter.getsearchresults"


class PolicyBus:
    def __init__(self, bus, bus_name):
        self.objects = {}
        self.bus_name = bus_name
        self.bus = bus

    def get_object(self, path):
        if path not in self.objects:
            self.objects[path] = self.bus.get_object(self.bus_name, path)
        return self.objects[path]


def _check_types(names, values, expected):
    for name, value, kind in zip(names, values, expected):
        if value is not None and type(value) is not kind:
            got = type(value)
            got = got.__qualname__ if got.__module__ == "builtins" else "%s.%s" % (got.__module__, got.__qualname__)
            raise TypeError("Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"
                            % (name, kind.__name__, got))


_OBJECT_NAMES = ("bus_name", "object_path", "method", "interface", "alternative_bus_name",
                 "alternative_object_path", "alternative_method", "alternative_interface")
_PARAMETER_NAMES = ("bus_name", "object_path", "method", "interface", "parameters",
                    "alternative_bus_name", "alternative_object_path", "alternative_method",
                    "alternative_interface", "alternative_parameters")


class Rulebroker:
    def __init__(self):
        self.system_bus = dbus.SystemBus()
        self.rules = {}
        self.cache = set()

    def _select(self, primary, alternative, is_session_bus):
        nothing = (None,) * len(primary)
        if primary[0] in self.cache:
            return primary
        if alternative[0] in self.cache:
            return alternative
        if is_session_bus:
            responder = self.system_bus.get_object(RESPONDER_NAME, RESPONDER_PATH)
            for choice in (primary, alternative):
                request = json.dumps({"bus_name": choice[0], "object_path": choice[1]})
                if responder.check_object_exists(request, dbus_interface=RESPONDER_NAME, timeout=2):
                    self.cache.add(choice[0])
                    return choice
            return nothing
        try:
            self.get_object(primary[0], primary[1])
            self.cache.add(primary[0])
            return primary
        except dbus.exceptions.DBusException:
            logging.debug(f"{primary[0]}, {primary[1]} does not exist. Trying {alternative[0]}, {alternative[1]}")
            try:
                self.get_object(alternative[0], alternative[1])
                self.cache.add(alternative[0])
                return alternative
            except dbus.exceptions.DBusException:
                logging.error(f"{alternative[0]}, {alternative[1]} does not exist as well. Ignore.")
                return nothing
        except Exception as e:
            logging.exception(e)
            return nothing

    def select_object(self, bus_name, object_path, method, interface, alternative_bus_name,
                      alternative_object_path, alternative_method, alternative_interface,
                      is_session_bus=False):
        values = (bus_name, object_path, method, interface, alternative_bus_name,
                  alternative_object_path, alternative_method, alternative_interface)
        _check_types(_OBJECT_NAMES, values, (str,) * 8)
        return self._select(values[:4], values[4:], is_session_bus)

    def select_object_and_parameters(self, bus_name, object_path, method, interface, parameters,
                                     alternative_bus_name, alternative_object_path,
                                     alternative_method, alternative_interface,
                                     alternative_parameters, is_session_bus=False):
        values = (bus_name, object_path, method, interface, parameters, alternative_bus_name,
                  alternative_object_path, alternative_method, alternative_interface,
                  alternative_parameters)
        _check_types(_PARAMETER_NAMES, values, (str,) * 4 + (list,) + (str,) * 4 + (list,))
        return self._select(values[:5], values[5:], is_session_bus)

    def get_object(self, bus_name, object_path):
        bus = self.system_bus
        if bus_name not in self.rules:
            self.rules[bus_name] = PolicyBus(bus, bus_name)
        return self.rules[bus_name].get_object(object_path)

    def invoke(self, bus_name, object_path, method_name, interface, parameter,
               is_session_bus=False, is_retry=False):
        if is_session_bus:
            logging.debug(f"INVOKE POLICY SESSION BUS b:{bus_name}, p:{object_path}, m:{method_name}, i:{interface}")
            responder = self.system_bus.get_object(RESPONDER_NAME, RESPONDER_PATH)
            middleman = responder.middleman
            request = {"bus_name": bus_name, "object_path": object_path, "method_name": method_name,
                       "interface": interface, "parameters": [parameter]}
            return middleman(json.dumps(request), dbus_interface=RESPONDER_NAME, timeout=5)
        logging.debug(f"INVOKE POLICY SYSTEM BUS b:{bus_name}, p:{object_path}, m:{method_name}, i:{interface}")
        proxy = self.get_object(bus_name, object_path)
        return getattr(proxy, method_name)(parameter, dbus_interface=interface, timeout=5)

    def invoke_multi_parameters(self, bus_name, object_path, method_name, interface, parameters,
                                is_session_bus=False, is_retry=False, echo=True):
        if echo:
            route = "SESSION" if is_session_bus else "SYSTEM"
            logging.debug(f"INVOKE POLICY {route} BUS b:{bus_name}, p:{object_path}, m:{method_name}, i:{interface}")
            logging.debug(f"PARAMETER: {parameters}")
        if is_session_bus:
            responder = self.system_bus.get_object(RESPONDER_NAME, RESPONDER_PATH)
            middleman = responder.middleman
            request = {"bus_name": bus_name, "object_path": object_path, "method_name": method_name,
                       "interface": interface, "parameters": parameters}
            timeout = 9.9 if bus_name == SEARCH_RESULTS_NAME else 5
            return middleman(json.dumps(request), dbus_interface=RESPONDER_NAME, timeout=timeout)
        proxy = self.get_object(bus_name, object_path)
        if is_retry:
            return getattr(proxy, method_name)(*parameters, dbus_interface=interface, timeout=5)
        try:
            return getattr(proxy, method_name)(*parameters, dbus_interface=interface, timeout=5)
        except Exception:
            logging.warning(f"SYSTEM BUS {bus_name} EXPIRED, TRYING TO RECONNECT.")
            self.rules.pop(bus_name, None)
            return self.invoke_multi_parameters(bus_name, object_path, method_name, interface,
                                                parameters, is_session_bus, is_retry=True, echo=echo)

    def get_status(self, bus_name, object_path, interface):
        return self.invoke(bus_name, object_path, "GetStatus", interface, None)

    def set_status(self, bus_name, object_path, interface, status):
        return self.invoke(bus_name, object_path, "SetStatus", interface, status)

    def try_invoke(self, bus_name, object_path, method_name, interface, parameter, is_session_bus=False):
        try:
            return self.invoke(bus_name, object_path, method_name, interface, parameter, is_session_bus)
        except Exception as e:
            logging.error(f"POLICY INVOCATION ERROR b:{bus_name}, p:{object_path}, m:{method_name}, i:{interface} - {e}")
            return -1

    def try_invoke_multi_parameters(self, bus_name, object_path, method_name, interface, parameters,
                                    is_session_bus=False):
        try:
            return self.invoke_multi_parameters(bus_name, object_path, method_name, interface,
                                                parameters, is_session_bus)
        except Exception as e:
            logging.error(f"POLICY INVOCATION ERROR bus:{bus_name}, path:{object_path}, method:{method_name}"
                          f",interface:{interface}, param:{parameters} - {e}")
            return -1

    def try_invoke_multi_parameters_throws_exception(self, bus_name, object_path, method_name,
                                                     interface, parameters, is_session_bus=False):
        return self.invoke_multi_parameters(bus_name, object_path, method_name, interface,
                                            parameters, is_session_bus)

    def try_get_status(self, bus_name, object_path, interface):
        try:
            return self.invoke(bus_name, object_path, "GetStatus", interface, None)
        except Exception as e:
            logging.warning(f"FAILED TO GET POLICY STATUS b:{bus_name}, p:{object_path}, i:{interface} - {e}")
            return -1

    def try_set_status(self, bus_name, object_path, interface, status):
        try:
            return self.invoke(bus_name, object_path, "SetStatus", interface, status)
        except Exception as e:
            logging.warning(f"FAILED TO SET POLICY RULE b:{bus_name}, p:{object_path}, i:{interface} - {e}")
            return -1


Rulebroker = Singleton(Rulebroker)
