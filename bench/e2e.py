"""End to end on a private system bus: the module against the raw binding.

Starts its own system and session dbus-daemon, the sample service as the
echo target on both, and the stand-in policy responder; each pair of
statements (module, raw) is timed in alternating blocks in this process,
and every process started here is stopped on the way out.
"""

import json
import os

import impls
import loops
import own
from orlith_testkit.bus.buses import ADDRESS_VARIABLES, private_buses
from orlith_testkit.bus.responder import Responder
from orlith_testkit.bus.declared import DeclaredService

N, S = "org.orlith.BenchEcho", "org.orlith.BenchRelayed"
P, I = "/org/orlith/Sample", "org.orlith.Sample"
A, AP = "org.orlith.BenchAbsent", "/org/orlith/Absent"
R, RP = "com.devud.ridarozeda.rulebroker", "/ridarozeda/Responser"

PAIRS = [
    # label, module statement, raw statement, calls per block (full run), target
    ("invoke, direct (cached proxy)",
     'b.invoke(N, P, "Echo", I, "x")',
     'proxy.Echo("x", dbus_interface=I, timeout=5)', 200, 1.01),
    ("invoke_multi_parameters, direct (cached proxy)",
     'b.invoke_multi_parameters(N, P, "Join", I, L)',
     'proxy.Join(*L, dbus_interface=I, timeout=5)', 200, 1.01),
    ("invoke, relayed",
     'b.invoke(S, P, "Echo", I, "x", True)',
     'bus.get_object(R, RP).middleman(json.dumps({"bus_name": S, "object_path": P, '
     '"method_name": "Echo", "interface": I, "parameters": ["x"]}), '
     'dbus_interface=R, timeout=5)', 30, 1.01),
    ("select_object, decided from the cache",
     'b.select_object(N, P, "Echo", I, A, AP, "Echo", I)',
     "N in cache", 20000, None),
]
REFERENCE = [
    ("raw: get_object on the connection (new proxy)", "bus.get_object(N, P)", 200),
    ("raw: new proxy and its first call (introspection)",
     'bus.get_object(N, P).Echo("x", dbus_interface=I, timeout=5)', 100),
]


def _blocks(runs, calls, rounds):
    per_call = {k: [] for k in runs}
    order = list(runs)
    for r in range(rounds):
        for key in (order if r % 2 == 0 else order[::-1]):
            per_call[key].append(runs[key](calls) / calls)
    return per_call


def run(rounds, scale):
    """`scale` shortens the blocks (quick runs use a fraction of the calls)."""
    results = {"pairs": {}, "reference": {}}
    saved = {variable: os.environ.get(variable) for variable in ADDRESS_VARIABLES.values()}
    with private_buses():
        services = []
        try:
            for kind, name in (("system", N), ("session", S)):
                services.append(DeclaredService(kind, name, token="bench").start())
            services.append(Responder().start())
            results.update(_measure(rounds, scale))
        finally:
            for service in reversed(services):
                service.stop()
            # The process keeps its shared connection to the stopped daemon;
            # pointing back at the machine's buses is left to the next process.
            for variable, value in saved.items():
                if value is None:
                    os.environ.pop(variable, None)
                else:
                    os.environ[variable] = value
    return results


def _measure(rounds, scale):
    import dbus
    if getattr(dbus.SystemBus, "__module__", None) != "dbus._dbus":
        raise RuntimeError("the real dbus binding is needed, got %r" % (dbus,))
    mod = impls.load("rulebroker", "cpp", dbus)
    b = mod.Rulebroker()
    bus = dbus.SystemBus()
    proxy = bus.get_object(N, P)
    ns = dict(b=b, bus=bus, proxy=proxy, cache={N}, json=json, L=["a", "b", "c"],
              N=N, S=S, P=P, I=I, A=A, AP=AP, R=R, RP=RP)
    # First calls: introspection of the cached proxies, the probe of N.
    assert b.invoke(N, P, "Echo", I, "x") == "x"
    assert proxy.Echo("x", dbus_interface=I, timeout=5) == "x"
    assert b.invoke(S, P, "Echo", I, "x", True) == "x"
    assert b.select_object(N, P, "Echo", I, A, AP, "Echo", I)[0] == N
    out = {"pairs": {}, "reference": {}}
    for label, module_stmt, raw_stmt, calls, target in PAIRS:
        runs = {"module": loops.timed_loop(module_stmt, ns), "raw": loops.timed_loop(raw_stmt, ns)}
        calls = max(2, int(calls * scale))
        for run_ in runs.values():
            run_(2)
        per_call = _blocks(runs, calls, rounds)
        entry = {k: own.summary(v) for k, v in per_call.items()}
        entry["ratio"] = own.summary([m / r for m, r in zip(per_call["module"], per_call["raw"])])
        entry["extra"] = own.summary([m - r for m, r in zip(per_call["module"], per_call["raw"])])
        entry["target"] = target
        entry["calls_per_block"] = calls
        out["pairs"][label] = entry
    for label, stmt, calls in REFERENCE:
        run_ = loops.timed_loop(stmt, ns)
        calls = max(2, int(calls * scale))
        out["reference"][label] = own.summary(_blocks({"raw": run_}, calls, max(3, rounds // 3))["raw"])
    return out
