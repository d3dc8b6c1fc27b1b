"""The invoker after its bus daemon stopped, in a process of its own.

    bus_down.py        (run by test_faults.py; PYTHONPATH as for the suite)

dbus.SystemBus() is one shared connection per process, so the daemon that
this script stops must be its own: it starts a private system bus (and a
session bus, which a service's environment must name), a sample service on
it, makes good calls, stops the daemon, and then calls every method: each
must raise or give its failure value, and the process must live on. Prints
one line per call and "BUS DOWN OK" at the end; exits non-zero on a wrong
outcome.
"""

import logging
import sys
import time

from orlith_testkit.bus.buses import private_buses
from orlith_testkit.bus.declared import DeclaredService

NAME, PATH, IFACE = "org.orlith.Lonely", "/org/orlith/Sample", "org.orlith.Sample"
SEL = (NAME, PATH, "Echo", IFACE, "org.orlith.Nobody", PATH, "Echo", IFACE)


def main():
    logging.basicConfig(level=logging.CRITICAL)
    with private_buses() as buses:
        sample = DeclaredService("system", NAME, token="lonely")
        sample.start()
        try:
            import dbus
            from orlith.module.rulebroker.rulebroker import Rulebroker

            broker = Rulebroker()
            assert broker.invoke_multi_parameters(NAME, PATH, "Join", IFACE, ["a", "b", "c"]) == "lonely:a|b|c"
            assert broker.invoke(NAME, PATH, "Echo", IFACE, "up") == "up"
            assert broker.select_object(*SEL) == SEL[:4]
            buses.system.stop()
            time.sleep(0.2)

            raising = [
                ("invoke", lambda: broker.invoke(NAME, PATH, "Echo", IFACE, "x")),
                ("invoke, relay", lambda: broker.invoke(NAME, PATH, "Echo", IFACE, "x", True)),
                ("invoke_multi_parameters", lambda: broker.invoke_multi_parameters(
                    NAME, PATH, "Join", IFACE, ["a", "b", "c"])),
                ("invoke_multi_parameters, new bus name", lambda: broker.invoke_multi_parameters(
                    "org.orlith.New", PATH, "Join", IFACE, ["a", "b", "c"])),
                ("invoke_multi_parameters, relay", lambda: broker.invoke_multi_parameters(
                    NAME, PATH, "Join", IFACE, ["a"], True)),
                ("get_status", lambda: broker.get_status(NAME, PATH, IFACE)),
                ("set_status", lambda: broker.set_status(NAME, PATH, IFACE, "busy")),
                ("try_invoke_multi_parameters_throws_exception", lambda: broker.
                 try_invoke_multi_parameters_throws_exception(NAME, PATH, "Join", IFACE, ["a", "b", "c"])),
                ("select_object, relayed", lambda: broker.select_object("org.orlith.Uncached", *SEL[1:], True)),
            ]
            minus_one = [
                ("try_invoke", lambda: broker.try_invoke(NAME, PATH, "Echo", IFACE, "x")),
                ("try_invoke_multi_parameters", lambda: broker.try_invoke_multi_parameters(
                    NAME, PATH, "Join", IFACE, ["a", "b", "c"])),
                ("try_get_status", lambda: broker.try_get_status(NAME, PATH, IFACE)),
                ("try_set_status", lambda: broker.try_set_status(NAME, PATH, IFACE, "x")),
            ]
            wrong = 0
            for label, call in raising:
                try:
                    result = call()
                except dbus.exceptions.DBusException as error:
                    print("%s: raised %s" % (label, error.get_dbus_name()))
                else:
                    print("%s: returned %r, wanted a DBusException" % (label, result))
                    wrong += 1
            for label, call in minus_one:
                result = call()
                print("%s: %r" % (label, result))
                wrong += result != -1
            # The cached bus name still decides; an unknown one is probed and found missing.
            for label, args, wanted in [("select_object, cached", SEL, SEL[:4]),
                                        ("select_object, probed", ("org.orlith.Gone",) + SEL[1:], (None,) * 4)]:
                result = broker.select_object(*args)
                print("%s: %r" % (label, result))
                wrong += result != wanted
        finally:
            sample.stop()
    if wrong:
        print("BUS DOWN: %d wrong outcomes" % wrong)
        return 1
    print("BUS DOWN OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
