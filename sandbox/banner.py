"""What the sandbox prints before the command: the buses, what serves on
each (name, path, interface, and the members as the services themselves
describe them), and the command's environment."""

import xml.etree.ElementTree as ElementTree

import dbus.bus

from orlith_testkit.bus.hostnamed import HOSTNAME_NAME, READ_ONLY_MEMBERS

# Owned by nobody, for trying failures and the fallback of a selection.
UNOWNED = ("org.orlith.demo.Absent", "org.orlith.demo.New")

ABOUT = {
    "hostnamed": "systemd-hostnamed, kept running; its setters are refused here",
    "responder": "policy responder (stand-in): what is_session_bus=True calls go through",
    "policy": "sample policy service",
    "desktop": "sample service on the session bus: reach it with is_session_bus=True",
    "upgrade": "sample system-upgrade service, read by get_readable_distro/get_upgrade_version",
}


def interfaces(connection, service):
    """``interface: Name(in)->out ...`` for each interface of the object
    but the standard ones, from its own introspection data."""
    xml = connection.call_blocking(service.name, service.path, "org.freedesktop.DBus.Introspectable",
                                   "Introspect", "", (), timeout=5)
    found = []
    for interface in ElementTree.fromstring(xml).iter("interface"):
        if interface.get("name").startswith("org.freedesktop.DBus."):
            continue
        methods = []
        for method in interface.iter("method"):
            args = method.findall("arg")
            given = "".join(a.get("type") for a in args if a.get("direction", "in") == "in")
            returned = "".join(a.get("type") for a in args if a.get("direction") == "out")
            text = "%s(%s)" % (method.get("name"), given) + ("->" + returned if returned else "")
            if service.name == HOSTNAME_NAME and method.get("name") not in READ_ONLY_MEMBERS:
                text += "[refused]"
            methods.append(text)
        found.append("%s: %s" % (interface.get("name"), " ".join(sorted(methods))))
    return found


def lines(buses, services, env, framework, command_text):
    out = ["== orlith sandbox: private buses and services for trying the modules"]
    connections = {bus.kind: dbus.bus.BusConnection(bus.address) for bus in buses}
    try:
        for bus in buses:
            out.append("")
            out.append("%s bus, dbus-daemon pid %s" % (bus.kind, bus.pid))
            for field, service in services._asdict().items():
                if service.bus != bus.kind:
                    continue
                out.append("   %s  %s" % (service.name, service.path))
                out.append("      %s, pid %s" % (ABOUT[field], service.pid))
                out.extend("      " + text for text in interfaces(connections[bus.kind], service))
    finally:
        for connection in connections.values():
            connection.close()
    out.append("   owned by nobody: " + ", ".join(UNOWNED))
    out.append("")
    out.append("environment of the command:")
    for variable in ("DBUS_SYSTEM_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS", "PYTHONPATH"):
        out.append("   %s=%s" % (variable, env[variable]))
    out.append("   (PYTHONPATH: the test kit's startup folder, whose sitecustomize puts its framework stand-ins "
               "behind yours, never in front; the built modules; then yours)")
    if framework:
        out.append("   the framework %s gets here: %s" % framework)
    out.append("   (the release code of the stand-in get_distro() is ORLITH_DISTRO, default v101)")
    out.append("")
    out.append("== running " + command_text)
    return out
