"""What the own-work benchmarks run: one Case (case.py) per method and route,
the rulebroker cases here and sysledger's in sysledger_cases.py, and the
environment the rulebroker cases run in.
"""

import json
import logging

import fastdbus
import impls
import sysledger_cases
from case import Case

N, P, I = "org.orlith.Bench", "/org/orlith/Bench", "org.orlith.Bench"
A, AP = "org.orlith.BenchAlt", "/org/orlith/BenchAlt"
S = "org.orlith.BenchSession"
GONE, GONE_ALT = "org.orlith.Gone", "org.orlith.GoneAlt"
BROKEN = "org.orlith.Broken"
R, RP = "com.devud.ridarozeda.rulebroker", "/ridarozeda/Responser"
X = "x"
L = ["a", "b", "c"]
FAILURE = "org.orlith.Bench.Error.Failed: failed on purpose"


def _tags(b, p, m, i):
    return f"b:{b}, p:{p}, m:{m}, i:{i}"


def _request(b, p, m, i, params):
    return {"bus_name": b, "object_path": p, "method_name": m, "interface": i,
            "parameters": params}


def rulebroker_env(impl, record=None, names=0):
    """Namespace for the rulebroker cases; `names` extra bus names are put into
    rules and cache first (the growth benchmark)."""
    binding = fastdbus.make_binding(record=record, missing=(GONE, GONE_ALT), failing=(BROKEN,),
                                    existing_remotely=(S,))
    mod = impls.load("rulebroker", impl, binding)
    cls = mod.Rulebroker.__wrapped__
    bus = binding.bus

    def broker(cached=()):
        b = cls()
        for name in range(names):
            b.get_object("org.orlith.Filler%d" % name, P)
            b.cache.add("org.orlith.Filler%d" % name)
        b.get_object(N, P)
        b.get_object(BROKEN, P)
        b.cache.update(cached)
        return b

    pb = mod.PolicyBus(bus, N)
    pb.get_object(P)
    kw = {"".join(k): v for k, v in ((("bus_", "name"), N), (("object_", "path"), P),
                                     (("method_", "name"), "Echo"), (("inter", "face"), I),
                                     (("para", "meter"), X))}
    ns = dict(
        mod=mod, Broker=cls, PolicyBus=mod.PolicyBus, bus=bus, pb=pb,
        b=broker(cached=(N,)), ba=broker(cached=(A,)), bp=broker(),
        N=N, P=P, I=I, A=A, AP=AP, S=S, GONE=GONE, GONE_ALT=GONE_ALT, BROKEN=BROKEN,
        R=R, RP=RP, X=X, L=L, KW=kw,
        logging=logging, json=json, DBusException=fastdbus.DBusException,
        proxy=bus.get_object(N, P), broken=bus.get_object(BROKEN, P),
        M_ECHO="INVOKE POLICY SYSTEM BUS " + _tags(N, P, "Echo", I),
        M_ECHO_S="INVOKE POLICY SESSION BUS " + _tags(S, P, "Echo", I),
        M_JOIN="INVOKE POLICY SYSTEM BUS " + _tags(N, P, "Join", I),
        M_JOIN_S="INVOKE POLICY SESSION BUS " + _tags(S, P, "Join", I),
        M_PARAMS="PARAMETER: %s" % (L,),
        M_GET="INVOKE POLICY SYSTEM BUS " + _tags(N, P, "GetStatus", I),
        M_SET="INVOKE POLICY SYSTEM BUS " + _tags(N, P, "SetStatus", I),
        M_BROKEN="INVOKE POLICY SYSTEM BUS " + _tags(BROKEN, P, "Echo", I),
        M_BROKEN_GET="INVOKE POLICY SYSTEM BUS " + _tags(BROKEN, P, "GetStatus", I),
        M_BROKEN_JOIN="INVOKE POLICY SYSTEM BUS " + _tags(BROKEN, P, "Join", I),
        E_INVOKE="POLICY INVOCATION ERROR %s - %s" % (_tags(BROKEN, P, "Echo", I), FAILURE),
        E_GET="FAILED TO GET POLICY STATUS b:%s, p:%s, i:%s - %s" % (BROKEN, P, I, FAILURE),
        E_MULTI=("POLICY INVOCATION ERROR bus:%s, path:%s, method:Join,interface:%s, param:%s - %s"
                 % (BROKEN, P, I, L, FAILURE)),
        W_EXPIRED="SYSTEM BUS %s EXPIRED, TRYING TO RECONNECT." % BROKEN,
        M_GONE="%s, %s does not exist. Trying %s, %s" % (GONE, P, GONE_ALT, AP),
        E_GONE="%s, %s does not exist as well. Ignore." % (GONE_ALT, AP),
        REQ_ECHO=_request(S, P, "Echo", I, [X]), REQ_JOIN=_request(S, P, "Join", I, L),
        REQ_EXISTS={"bus_name": S, "object_path": P},
    )
    return ns


RB = "rulebroker"

_INVOKE_FLOOR = """logging.debug(M_ECHO)
getattr(proxy, "Echo")(X, dbus_interface=I, timeout=5)"""
_GET_FLOOR = """logging.debug(M_GET)
getattr(proxy, "GetStatus")(None, dbus_interface=I, timeout=5)"""
_MULTI_FLOOR = """logging.debug(M_JOIN)
logging.debug(M_PARAMS)
getattr(proxy, "Join")(*L, dbus_interface=I, timeout=5)"""

RULEBROKER_CASES = [
    Case(RB, "PolicyBus(bus, bus_name)", "PolicyBus(bus, N)"),
    Case(RB, "PolicyBus.get_object, cached", "pb.get_object(P)", target=0.3),
    Case(RB, "Rulebroker()", "Broker()"),
    Case(RB, "get_object, cached", "b.get_object(N, P)", target=0.3),
    Case(RB, "get_object, new bus name", "b.rules.clear()\nb.get_object(N, P)",
         floor="bus.get_object(N, P)"),
    Case(RB, "invoke, direct", 'b.invoke(N, P, "Echo", I, X)', target=0.8, floor=_INVOKE_FLOOR),
    Case(RB, "invoke, direct, keywords",
         'b.invoke(bus_name=N, object_path=P, method_name="Echo", interface=I, parameter=X)',
         target=0.8, floor=_INVOKE_FLOOR),
    Case(RB, "invoke, direct, **keywords not interned", "b.invoke(**KW)", target=0.8,
         floor=_INVOKE_FLOOR),
    Case(RB, "invoke, relayed", 'b.invoke(S, P, "Echo", I, X, True)',
         floor="""logging.debug(M_ECHO_S)
bus.get_object(R, RP).middleman(json.dumps(REQ_ECHO), dbus_interface=R, timeout=5)"""),
    Case(RB, "invoke_multi_parameters, direct", 'b.invoke_multi_parameters(N, P, "Join", I, L)',
         target=0.8, floor=_MULTI_FLOOR),
    Case(RB, "invoke_multi_parameters, echo=False",
         'b.invoke_multi_parameters(N, P, "Join", I, L, echo=False)', target=0.8,
         floor='getattr(proxy, "Join")(*L, dbus_interface=I, timeout=5)'),
    Case(RB, "invoke_multi_parameters, relayed",
         'b.invoke_multi_parameters(S, P, "Join", I, L, True)',
         floor="""logging.debug(M_JOIN_S)
logging.debug(M_PARAMS)
bus.get_object(R, RP).middleman(json.dumps(REQ_JOIN), dbus_interface=R, timeout=5)"""),
    Case(RB, "get_status", "b.get_status(N, P, I)", target=0.8, floor=_GET_FLOOR),
    Case(RB, "set_status", 'b.set_status(N, P, I, "busy")', target=0.8,
         floor="""logging.debug(M_SET)
getattr(proxy, "SetStatus")("busy", dbus_interface=I, timeout=5)"""),
    Case(RB, "try_invoke", 'b.try_invoke(N, P, "Echo", I, X)', target=0.8, floor=_INVOKE_FLOOR),
    Case(RB, "try_invoke, failing", 'b.try_invoke(BROKEN, P, "Echo", I, X)',
         floor="""logging.debug(M_BROKEN)
try:
    getattr(broken, "Echo")(X, dbus_interface=I, timeout=5)
except Exception:
    logging.error(E_INVOKE)"""),
    Case(RB, "try_get_status", "b.try_get_status(N, P, I)", target=0.8, floor=_GET_FLOOR),
    Case(RB, "try_get_status, failing", "b.try_get_status(BROKEN, P, I)",
         floor="""logging.debug(M_BROKEN_GET)
try:
    getattr(broken, "GetStatus")(None, dbus_interface=I, timeout=5)
except Exception:
    logging.warning(E_GET)"""),
    Case(RB, "try_set_status", 'b.try_set_status(N, P, I, "busy")', target=0.8,
         floor="""logging.debug(M_SET)
getattr(proxy, "SetStatus")("busy", dbus_interface=I, timeout=5)"""),
    Case(RB, "try_invoke_multi_parameters", 'b.try_invoke_multi_parameters(N, P, "Join", I, L)',
         target=0.8, floor=_MULTI_FLOOR),
    Case(RB, "try_invoke_multi_parameters, failing: reconnect, retry, error",
         'b.try_invoke_multi_parameters(BROKEN, P, "Join", I, L)',
         floor="""logging.debug(M_BROKEN_JOIN)
logging.debug(M_PARAMS)
try:
    getattr(broken, "Join")(*L, dbus_interface=I, timeout=5)
except Exception:
    logging.warning(W_EXPIRED)
    retry = bus.get_object(BROKEN, P)
    logging.debug(M_BROKEN_JOIN)
    logging.debug(M_PARAMS)
    try:
        getattr(retry, "Join")(*L, dbus_interface=I, timeout=5)
    except Exception:
        logging.error(E_MULTI)"""),
    Case(RB, "try_invoke_multi_parameters_throws_exception",
         'b.try_invoke_multi_parameters_throws_exception(N, P, "Join", I, L)', target=0.8,
         floor=_MULTI_FLOOR),
    Case(RB, "select_object, primary cached", "b.select_object(N, P, 'Echo', I, A, AP, 'Echo', I)",
         target=0.25),
    Case(RB, "select_object, alternative cached",
         "ba.select_object(N, P, 'Echo', I, A, AP, 'Echo', I)", target=0.25),
    Case(RB, "select_object_and_parameters, primary cached",
         "b.select_object_and_parameters(N, P, 'Join', I, L, A, AP, 'Join', I, L)", target=0.25),
    Case(RB, "select_object, probed (cache emptied first)",
         "bp.cache.clear()\nbp.select_object(N, P, 'Echo', I, A, AP, 'Echo', I)"),
    Case(RB, "select_object, both missing: debug and error",
         "bp.select_object(GONE, P, 'Echo', I, GONE_ALT, AP, 'Echo', I)",
         floor="""try:
    bus.get_object(GONE, P)
except DBusException:
    logging.debug(M_GONE)
try:
    bus.get_object(GONE_ALT, AP)
except DBusException:
    logging.error(E_GONE)"""),
    Case(RB, "select_object, relayed check (cache emptied first)",
         "bp.cache.clear()\nbp.select_object(S, P, 'Echo', I, A, AP, 'Echo', I, True)",
         floor="""bus.get_object(R, RP).check_object_exists(json.dumps(REQ_EXISTS),
                                         dbus_interface=R, timeout=2)"""),
]


def all_cases():
    """Every own-work case, rulebroker first."""
    return RULEBROKER_CASES + sysledger_cases.SYSLEDGER_CASES
