"""One call to a frozen peer, timed, in a process of its own.

    frozen_peer.py CASE BUS_NAME PATH INTERFACE   (run by test_faults.py)

CASE is "direct" (a multi-argument call whose cached proxy is warmed up
first, so that the guarded attempt and the retry's new proxy are measured),
"relay" or "relayed-check". Prints READY once warmed up, waits for a line on
stdin (the caller freezes the peer meanwhile), makes the call and prints
"took SECONDS OUTCOME". A process of its own has a connection of its own:
blocking calls of several threads on one shared connection lengthen each
other's waits, which would blur the figure of each case.
"""

import logging
import sys
import time


def main(case, name, path, interface):
    logging.basicConfig(level=logging.CRITICAL)
    from orlith.module.rulebroker.rulebroker import Rulebroker

    broker = Rulebroker()
    calls = {
        "direct": lambda: broker.invoke_multi_parameters(name, path, "Join", interface, ["x", "b", "c"]),
        "relay": lambda: broker.invoke(name, path, "Echo", interface, "z", True),
        "relayed-check": lambda: broker.select_object(name, path, "M", interface, name + ".Alt", path, "M",
                                                      interface, True),
    }
    if case == "direct":
        calls[case]()
    print("READY", flush=True)
    sys.stdin.readline()
    start = time.monotonic()
    try:
        outcome = calls[case]()
    except Exception as error:
        outcome = error
    print("took %.2f %s" % (time.monotonic() - start, str(outcome).replace("\n", " ")[:120]), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
