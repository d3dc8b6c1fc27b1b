"""The modules' own work: checking the twins, timing, growth.

Everything runs in this process against the fast fake binding; the two
implementations (and the floor) are timed in alternating blocks within each
round, so drift of the machine hits them alike.
"""

import ast
import logging
import statistics

import cases as case_table
import impls
import loops
import sysledger_cases


class _Collect(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.seen = []

    def emit(self, record):
        self.seen.append((record.levelno, record.getMessage(), record.exc_info is not None))


def _run_once(stmt, ns):
    tree = ast.parse(stmt)
    last = tree.body.pop() if tree.body and isinstance(tree.body[-1], ast.Expr) else None
    exec(compile(tree, "<case>", "exec"), ns)
    if last is None:
        return None
    return eval(compile(ast.Expression(last.value), "<case>", "eval"), ns)


def describe(value):
    """A text that two implementations' results must share: objects by their
    content, not their identity."""
    if value is None or isinstance(value, (str, int, float, bool)):
        return repr(value)
    if isinstance(value, (tuple, list)):
        inner = ", ".join(describe(v) for v in value)
        return "(%s)" % inner if isinstance(value, tuple) else "[%s]" % inner
    if isinstance(value, dict):
        return "{%s}" % ", ".join("%s: %s" % (describe(k), describe(v)) for k, v in value.items())
    if isinstance(value, (set, frozenset)):
        return "{%s}" % ", ".join(sorted(describe(v) for v in value))
    fields = getattr(value, "__dict__", None)
    if fields is not None:
        return "%s%s" % (type(value).__name__, describe({k: v for k, v in fields.items()
                                                           if not callable(v)}))
    return "<%s>" % type(value).__name__


def _outcome(module, impl, case, repeat=3):
    record = []
    ns = env_for(module, impl, record=record)
    record.clear()
    root = logging.getLogger()
    handler, level = _Collect(), root.level
    root.addHandler(handler)
    root.setLevel(logging.DEBUG)
    results = []
    try:
        for _ in range(repeat):
            try:
                results.append(("value", describe(_run_once(case.stmt, ns))))
            except Exception as e:  # an outcome to compare like any other
                results.append(("raised", type(e).__name__, str(e)))
    finally:
        root.removeHandler(handler)
        root.setLevel(level)
    state = ns.get("state", lambda ns: None)(ns)
    return {"results": results, "records": handler.seen, "binding calls": record,
            "state": state}


def env_for(module, impl, record=None):
    if module == "rulebroker":
        ns = case_table.rulebroker_env(impl, record=record)
        ns["state"] = lambda ns: {k: (sorted(ns[k].rules), sorted(ns[k].cache))
                                  for k in ("b", "ba", "bp")}
        return ns
    return sysledger_cases.sysledger_env(impl, record=record)


def verify(cases):
    """The cases on which cpp and twin disagree, with what differs."""
    problems = []
    for case in cases:
        cpp, twin = (_outcome(case.module, impl, case) for impl in impls.IMPLS)
        for aspect in cpp:
            if cpp[aspect] != twin[aspect]:
                problems.append("%s: %s differ\n  cpp:  %r\n  twin: %r"
                                % (case.key, aspect, cpp[aspect], twin[aspect]))
        if all(r[0] == "raised" for r in cpp["results"]):
            problems.append("%s: the statement fails: %r" % (case.key, cpp["results"][0]))
    return problems


def summary(values):
    """Median and quartiles of a list of per-call figures."""
    values = sorted(values)
    if len(values) == 1:
        return {"median": values[0], "q1": values[0], "q3": values[0], "n": 1}
    q = statistics.quantiles(values, n=4, method="inclusive")
    return {"median": statistics.median(values), "q1": q[0], "q3": q[2], "n": len(values)}


def _calibrate(run, block_seconds):
    n = 1
    while True:
        spent = run(n)
        if spent >= block_seconds / 4 or n >= 1 << 22:
            return max(1, int(n * block_seconds / max(spent, 1e-9)))
        n *= 4


def time_case(case, rounds, block_seconds):
    """Per-call seconds of cpp, twin and the floor, loop cost subtracted."""
    runs = {}
    for impl in impls.IMPLS:
        ns = env_for(case.module, impl)
        runs[impl] = loops.timed_loop(case.stmt, ns)
        if impl == "twin" and case.floor:
            runs["floor"] = loops.timed_loop(case.floor, ns)
        if impl == "twin":
            runs["loop"] = loops.timed_loop(loops.EMPTY, ns)
    for run in runs.values():
        run(50)  # past the interpreter's warm-up of the loop's code
    n = _calibrate(runs["twin"], block_seconds)
    per_call = {k: [] for k in runs}
    order = list(runs)
    for r in range(rounds):
        for key in (order if r % 2 == 0 else order[::-1]):
            per_call[key].append(runs[key](n) / n)
    loop = statistics.median(per_call.pop("loop"))
    own = {k: [max(v - loop, 0.0) for v in vs] for k, vs in per_call.items()}
    out = {k: summary(v) for k, v in own.items()}
    out["ratio"] = summary([c / t for c, t in zip(own["cpp"], own["twin"]) if t > 0])
    if "floor" in own:
        out["floor_ratio"] = summary([f / t for f, t in zip(own["floor"], own["twin"]) if t > 0])
    out["calls_per_block"] = n
    out["loop"] = loop
    return out


GROWTH_SIZES = (1, 100, 10000)
GROWTH_CASES = {
    "invoke, direct (cached)": 'b.invoke(N, P, "Echo", I, X)',
    "select_object, primary cached": "b.select_object(N, P, 'Echo', I, A, AP, 'Echo', I)",
}


def growth(rounds, block_seconds):
    """Per-call time of cached calls with 1, 100 and 10,000 names in rules and cache."""
    results = {}
    for label, stmt in GROWTH_CASES.items():
        results[label] = {}
        for impl in impls.IMPLS:
            runs = {}
            for size in GROWTH_SIZES:
                ns = case_table.rulebroker_env(impl)
                ns["b"] = _filled(ns, size)
                runs[size] = loops.timed_loop(stmt, ns)
                runs[size](50)
            n = _calibrate(runs[1], block_seconds)
            per_call = {size: [] for size in GROWTH_SIZES}
            for r in range(rounds):
                for size in (GROWTH_SIZES if r % 2 == 0 else GROWTH_SIZES[::-1]):
                    per_call[size].append(runs[size](n) / n)
            entry = {str(size): summary(v) for size, v in per_call.items()}
            entry["ratio"] = summary([big / small for big, small in
                                      zip(per_call[GROWTH_SIZES[-1]], per_call[1])])
            results[label][impl] = entry
    return results


def _filled(ns, size):
    b = ns["Broker"]()
    for i in range(size - 1):
        name = "org.orlith.Filler%d" % i
        b.get_object(name, case_table.P)
        b.cache.add(name)
    b.get_object(case_table.N, case_table.P)
    b.cache.add(case_table.N)
    assert len(b.rules) == size and len(b.cache) == size
    return b
