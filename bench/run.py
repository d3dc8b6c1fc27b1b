"""./run bench: the modules' cost next to the raw binding and a pure-Python twin.

    run.py [--quick] [--json PATH] [--marks CGMARKS_SO] [--skip PART,...] [--compare OLD.json]
    run.py --profile CASE --marks CGMARKS_SO [--quick]

Parts: verify (always), own, instructions, growth, e2e.  Prints one table
and writes the figures as JSON; --profile prints where one case's
instructions go instead (breakdown.py).  Goals are reported, never asserted: the
exit status is non-zero only when a benchmark itself is broken (the twin
disagrees with the module, a statement fails, a service does not start).
"""

import argparse
import datetime
import json
import logging
import os
import platform
import subprocess
import sys
import time

import cases as case_table
import own
from support.project import usable_cpus

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PARTS = ("own", "instructions", "growth", "e2e")

FULL = dict(rounds=21, block=0.02, cg_calls=2000, growth_rounds=21, e2e_rounds=31, e2e_scale=1.0)
QUICK = dict(rounds=5, block=0.004, cg_calls=200, growth_rounds=7, e2e_rounds=7, e2e_scale=0.15)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="a short run, for CI")
    parser.add_argument("--json", help="where to write the figures")
    parser.add_argument("--marks", help="bench/cgmarks.cpp built as a shared library")
    parser.add_argument("--skip", default="", help="comma-separated parts to leave out")
    parser.add_argument("--compare", help="an earlier JSON file to show changes against")
    parser.add_argument("--profile", metavar="CASE",
                        help="where the instructions of the case named (or a part of its name) go")
    args = parser.parse_args(argv)
    skip = {p for p in args.skip.split(",") if p}
    unknown = skip - set(PARTS)
    if unknown:
        parser.error("unknown parts: %s" % ", ".join(sorted(unknown)))
    settings = QUICK if args.quick else FULL
    if args.profile:
        return _profile(args.profile, settings["cg_calls"], args.marks)
    # Records below WARNING are dropped by level, as on a host; the others go
    # nowhere instead of to the terminal.
    logging.getLogger().addHandler(logging.NullHandler())

    table = case_table.all_cases()
    modules = sorted({c.module for c in table})
    report = {"meta": _meta(args.quick, modules), "own": {}, "growth": {}, "e2e": {}}
    report["meta"]["cases"] = [case.key for case in table]  # the table's order

    started = time.monotonic()
    problems = own.verify(table)
    if problems:
        print("BROKEN BENCHMARK: the twin and the module disagree:", file=sys.stderr)
        print("\n".join(problems), file=sys.stderr)
        return 1
    _progress("verified %d cases: cpp and twin agree on results, records and binding calls"
              % len(table), started)

    if "own" not in skip:
        for case in table:
            entry = own.time_case(case, settings["rounds"], settings["block"])
            entry.update(target=case.target, has_floor=case.floor is not None)
            report["own"][case.key] = entry
        _progress("timed %d cases" % len(table), started)

    if "instructions" not in skip:
        import instructions
        if not instructions.available() or not args.marks:
            report["meta"]["instructions"] = "skipped: valgrind or the marks library is missing"
        else:
            counts = instructions.count(list(range(len(table))), settings["cg_calls"],
                                        args.marks)
            for index, case in enumerate(table):
                report["own"].setdefault(case.key, {"target": case.target})["instructions"] = \
                    counts[index]
            report["meta"]["instructions_calls"] = settings["cg_calls"]
            _progress("counted instructions", started)

    if "growth" not in skip:
        report["growth"] = own.growth(settings["growth_rounds"], settings["block"])
        _progress("measured growth", started)

    if "e2e" not in skip:
        import e2e
        report["e2e"] = e2e.run(settings["e2e_rounds"], settings["e2e_scale"])
        _progress("measured end to end", started)

    previous = None
    if args.compare:
        with open(args.compare) as f:
            previous = json.load(f)
    print(render(report, previous))
    if args.json:
        os.makedirs(os.path.dirname(os.path.abspath(args.json)), exist_ok=True)
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1, sort_keys=True)
        print("figures written to %s" % args.json)
    return 0


def _profile(name, calls, marks):
    import breakdown
    import instructions
    if not instructions.available() or not marks:
        print("profile: valgrind or the marks library is missing", file=sys.stderr)
        return 1
    try:
        print(breakdown.profile(name, calls, marks, platform.python_version()))
    except LookupError as e:
        print("profile: %s" % e.args[0], file=sys.stderr)
        return 2
    return 0


def _progress(what, started):
    print("[%5.1f s] %s" % (time.monotonic() - started, what), file=sys.stderr, flush=True)


def _meta(quick, modules):
    try:
        commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                                capture_output=True, text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--", "src"],
                               capture_output=True, text=True, check=True).stdout.strip()
        if dirty:
            commit += "+changes"
    except (OSError, subprocess.CalledProcessError):
        commit = "unknown"
    return {"date": datetime.datetime.now().isoformat(timespec="seconds"), "commit": commit,
            "python": sys.version.split()[0], "machine": platform.machine(),
            "cpus": usable_cpus(), "quick": quick, "modules": modules}


# ---- the table

def _ns(seconds):
    return "%.0f" % (seconds * 1e9) if seconds < 1e-5 else "%.1f us" % (seconds * 1e6) \
        if seconds < 1e-2 else "%.1f ms" % (seconds * 1e3)


def _us(seconds):
    return "%.1f" % (seconds * 1e6)


def _spread(s):
    return "%.2f-%.2f" % (s["q1"], s["q3"])


def _verdict(value, target):
    if target is None or value is None:
        return ""
    return "met" if value <= target else "MISSED"


def render(report, previous=None):
    lines = []
    meta = report["meta"]
    lines.append("Benchmarks (%s, commit %s, Python %s, %s, %s cpus%s)"
                 % (meta["date"], meta["commit"], meta["python"], meta["machine"], meta["cpus"],
                    ", quick" if meta["quick"] else ""))
    if report["own"]:
        lines.append("")
        lines.append("Own work per call, fake binding, loop subtracted; time in ns, median of "
                     "rounds; ratio = cpp/twin, median (quartiles) of the rounds;")
        lines.append("floor = the calls every implementation must make, as a fraction of the "
                     "twin (time/instructions); ins = instructions per call under callgrind.")
        head = "%-62s %7s %7s %16s %9s %8s %8s %6s %6s %-7s" % (
            "case", "cpp", "twin", "ratio (q1-q3)", "floor", "cpp ins", "twin ins", "ins", "target",
            "")
        lines.append(head)
        lines.append("-" * len(head))
        for key, e in report["own"].items():
            ins = e.get("instructions")
            ins_ratio = ins["cpp"] / ins["twin"] if ins and ins.get("twin") else None
            floor = e.get("floor_ratio", {}).get("median")
            floor_text = "%.2f" % floor if floor is not None else "-"
            if ins and "floor" in ins and ins.get("twin"):
                floor_text += "/%.2f" % (ins["floor"] / ins["twin"])
            time_ratio = e["ratio"]["median"] if "ratio" in e else None
            target = e.get("target")
            worst = max([r for r in (time_ratio, ins_ratio) if r is not None], default=None)
            lines.append("%-62s %7s %7s %16s %9s %8s %8s %6s %6s %-7s%s" % (
                key[:62],
                _ns(e["cpp"]["median"]) if "cpp" in e else "-",
                _ns(e["twin"]["median"]) if "twin" in e else "-",
                ("%.2f (%s)" % (time_ratio, _spread(e["ratio"]))) if time_ratio else "-",
                floor_text,
                "%.0f" % ins["cpp"] if ins else "-",
                "%.0f" % ins["twin"] if ins else "-",
                "%.2f" % ins_ratio if ins_ratio is not None else "-",
                "<=%.2f" % target if target else "",
                _verdict(worst, target),
                _changed(previous, "own", key, e)))
    if report["growth"]:
        lines.append("")
        lines.append("Growth: per-call time (ns) with 1, 100 and 10,000 bus names in rules and "
                     "cache; ratio = 10,000 / 1, median (quartiles) of the rounds; target <= 1.10")
        for label, by_impl in report["growth"].items():
            for impl, e in by_impl.items():
                sizes = [k for k in e if k != "ratio"]
                lines.append("  %-34s %-4s %s   ratio %.2f (%s) %s" % (
                    label, impl, "  ".join("%6s: %5s" % (k, _ns(e[k]["median"])) for k in sizes),
                    e["ratio"]["median"], _spread(e["ratio"]),
                    _verdict(e["ratio"]["median"], 1.10) if impl == "cpp" else "(reference)"))
    if report["e2e"]:
        lines.append("")
        lines.append("End to end on a private system bus: per-call time (us), median (quartiles)"
                     " of alternating blocks; ratio = module/raw per round")
        for label, e in report["e2e"]["pairs"].items():
            target = e.get("target")
            lines.append("  %-50s module %8s  raw %8s  extra %7s  ratio %.3f (%s) %s %s" % (
                label, _us(e["module"]["median"]), _us(e["raw"]["median"]),
                _us(e["extra"]["median"]), e["ratio"]["median"],
                "%.3f-%.3f" % (e["ratio"]["q1"], e["ratio"]["q3"]),
                "<=%.2f" % target if target else "", _verdict(e["ratio"]["median"], target)))
        for label, s in report["e2e"]["reference"].items():
            lines.append("  %-50s %8s us" % (label, _us(s["median"])))
    return "\n".join(lines)


def _changed(previous, part, key, entry):
    if not previous or key not in previous.get(part, {}):
        return ""
    old = previous[part][key]
    bits = []
    if "ratio" in old and "ratio" in entry:
        bits.append("time ratio was %.2f" % old["ratio"]["median"])
    if old.get("instructions") and entry.get("instructions"):
        bits.append("cpp ins was %.0f" % old["instructions"]["cpp"])
    return "  (" + ", ".join(bits) + ")" if bits else ""


if __name__ == "__main__":
    sys.exit(main())
