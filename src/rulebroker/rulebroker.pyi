# Type stub of orlith.module.rulebroker.rulebroker (a C++ extension module).
#
# At run time `Rulebroker` is the value the agent's Singleton returned for the
# class; calling it gives an instance of the class below, so the stub declares
# the class under that name.
from typing import Any, Iterable

class PolicyBus:
    """Proxies of one remote service (one bus name) on one connection."""

    objects: dict[str, Any]
    bus_name: str
    bus: Any
    def __init__(self, bus: Any, bus_name: str) -> None: ...
    def get_object(self, path: str) -> Any:
        """The proxy of `path`, requested from the connection once and kept."""

class Rulebroker:
    """The invoker: one system-bus connection, a PolicyBus per bus name."""

    system_bus: Any
    rules: dict[str, PolicyBus]
    cache: set[str | None]
    def __init__(self) -> None: ...
    # The two selection methods take exactly str (or None) for each name and
    # exactly list (or None) for each parameter list, and raise TypeError for
    # anything else, subclasses too: a dbus.String, which is what replies
    # come back as, is refused. No annotation can say "exactly str": pass
    # str(reply).
    def select_object(
        self,
        bus_name: str | None,
        object_path: str | None,
        method: str | None,
        interface: str | None,
        alternative_bus_name: str | None,
        alternative_object_path: str | None,
        alternative_method: str | None,
        alternative_interface: str | None,
        is_session_bus: bool = False,
    ) -> tuple[str | None, str | None, str | None, str | None]:
        """The names of the primary object if it exists, else of the
        alternative, else four Nones."""
    def select_object_and_parameters(
        self,
        bus_name: str | None,
        object_path: str | None,
        method: str | None,
        interface: str | None,
        parameters: list[Any] | None,
        alternative_bus_name: str | None,
        alternative_object_path: str | None,
        alternative_method: str | None,
        alternative_interface: str | None,
        alternative_parameters: list[Any] | None,
        is_session_bus: bool = False,
    ) -> tuple[str | None, str | None, str | None, str | None, list[Any] | None]:
        """As select_object, with the chosen object's parameter list last."""
    def get_object(self, bus_name: str, object_path: str) -> Any:
        """The cached proxy of the object, always on the system bus."""
    def invoke(
        self,
        bus_name: str,
        object_path: str,
        method_name: str,
        interface: str,
        parameter: Any,
        is_session_bus: bool = False,
        is_retry: bool = False,
    ) -> Any:
        """Call the member with one argument; relayed when is_session_bus."""
    def invoke_multi_parameters(
        self,
        bus_name: str,
        object_path: str,
        method_name: str,
        interface: str,
        parameters: Iterable[Any],
        is_session_bus: bool = False,
        is_retry: bool = False,
        echo: bool = True,
    ) -> Any:
        """Call the member with the elements of parameters; a failed direct
        attempt reconnects and is retried once."""
    def get_status(self, bus_name: str, object_path: str, interface: str) -> Any:
        """The reply of GetStatus(None)."""
    def set_status(self, bus_name: str, object_path: str, interface: str, status: Any) -> Any:
        """The reply of SetStatus(status)."""
    def try_invoke(
        self,
        bus_name: str,
        object_path: str,
        method_name: str,
        interface: str,
        parameter: Any,
        is_session_bus: bool = False,
    ) -> Any:
        """invoke, or -1 and an error record after an ordinary exception."""
    def try_invoke_multi_parameters(
        self,
        bus_name: str,
        object_path: str,
        method_name: str,
        interface: str,
        parameters: Iterable[Any],
        is_session_bus: bool = False,
    ) -> Any:
        """invoke_multi_parameters, or -1 and an error record after an
        ordinary exception."""
    def try_invoke_multi_parameters_throws_exception(
        self,
        bus_name: str,
        object_path: str,
        method_name: str,
        interface: str,
        parameters: Iterable[Any],
        is_session_bus: bool = False,
    ) -> Any:
        """invoke_multi_parameters; every exception reaches the caller."""
    def try_get_status(self, bus_name: str, object_path: str, interface: str) -> Any:
        """get_status, or -1 and a warning record after an ordinary exception."""
    def try_set_status(self, bus_name: str, object_path: str, interface: str, status: Any) -> Any:
        """set_status, or -1 and a warning record after an ordinary exception."""
