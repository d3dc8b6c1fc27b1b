"""Module lifetimes on a debug interpreter: each module loaded and dropped
many times, here and in subinterpreters, leaves nothing behind.

    python3.X-dbg checks/lifetimes.py [--loads N] [--rounds R] [--subinterpreters K]

Each load is a fresh module object (multi-phase init) bound to the
recording fake binding; an instance of each class is made and a method
called, then everything is dropped (support/lifetimes.py). After a
warm-up, R rounds of N loads: the growth per round of the interpreter's
total references (sys.gettotalrefcount()) and memory blocks must stay
within a small constant of what the same rounds of the module's
pure-Python twin cost, and after each drop the module's weak reference,
and those of the classes and the function type its state holds, must be
dead. A field of the module state that its traverse, clear or free leaves
out shows as a reference (or a whole module) kept per load.

Then the same in K subinterpreters, each loading the module N times on its
own, the twin's rounds showing what the subinterpreters themselves cost.
Subinterpreters come from _testcapi.run_in_subinterp, or else
_xxsubinterpreters or _interpreters, whichever the interpreter has.

Needs PYTHONPATH with the debug build's python tree, standins/, dev/ and
tests/ (scripts/check.sh sets it).
"""

import argparse
import gc
import logging
import sys
import textwrap

from support.installed import LABELLED
from support.lifetimes import dropped_cleanly, load_and_use

TOLERANCE = 8  # growth per round taken as noise (one-off cache fills)

SUBINTERPRETER = """
import logging, sys
sys.path[:0] = %(path)r
logging.disable(logging.CRITICAL)
from support.lifetimes import dropped_cleanly
kept = dropped_cleanly(%(label)r, %(name)r, %(loads)d, twin=%(twin)r)
if kept:
    raise RuntimeError("kept after a load: %%s" %% ", ".join(sorted(set(kept))))
"""


def totals():
    gc.collect()
    sys._clear_type_cache()
    return sys.gettotalrefcount(), sys.getallocatedblocks()


def subinterpreter_runner():
    """A function that runs code in a new subinterpreter and fails if the
    code fails, or None where the interpreter has none to offer."""
    try:
        import _testcapi

        def run(code):
            if _testcapi.run_in_subinterp(code) != 0:
                raise RuntimeError("the subinterpreter's code failed")
        return "_testcapi.run_in_subinterp", run
    except (ImportError, AttributeError):
        pass
    for name in ("_interpreters", "_xxsubinterpreters"):
        try:
            interpreters = __import__(name)
        except ImportError:
            continue

        def run(code, interpreters=interpreters):
            interpreter = interpreters.create()
            try:
                failed = interpreters.run_string(interpreter, code)
                if failed:
                    raise RuntimeError("the subinterpreter's code failed: %r" % (failed,))
            finally:
                interpreters.destroy(interpreter)
        return name, run
    return None, None


def growth(figures):
    return [(after[0] - before[0], after[1] - before[1]) for before, after in zip(figures, figures[1:])]


def leaks(grown):
    return any(refs > TOLERANCE or blocks > TOLERANCE for refs, blocks in grown)


def compared(label, where, rounds, failures):
    """Runs ``rounds(twin)`` for the module and for its twin, prints both
    growths, and fails where the module's exceeds the twin's."""
    (ours, kept), (control, _) = rounds(False), rounds(True)
    excess = [(o[0] - c[0], o[1] - c[1]) for o, c in zip(ours, control)]
    print("lifetimes: %-10s %s: refs/blocks per round %s (twin %s)%s" % (
        label, where, " ".join("%+d/%+d" % g for g in ours), " ".join("%+d/%+d" % g for g in control),
        "   <-- kept: " + ", ".join(sorted(set(kept))) if kept else ""))
    if kept or leaks(excess):
        failures.append("%s: %s" % (label, where))


def in_this_interpreter(label, name, options, failures):
    def rounds(twin):
        for _ in range(options.warmup):
            load_and_use(label, name, twin)
        figures, kept = [totals()], []
        for _ in range(options.rounds):
            kept += dropped_cleanly(label, name, options.loads, twin)
            figures.append(totals())
        return growth(figures), kept

    compared(label, "%d x %d loads here" % (options.rounds, options.loads), rounds, failures)


def in_subinterpreters(label, name, options, run, failures):
    def rounds(twin):
        code = SUBINTERPRETER % {"path": [p for p in sys.path if p], "label": label, "name": name,
                                 "loads": options.loads, "twin": twin}
        run(code)  # the first one fills what every later one shares
        figures = [totals()]
        for _ in range(options.subinterpreters):
            run(code)
            figures.append(totals())
        return growth(figures), []

    where = "%d subinterpreters x %d loads" % (options.subinterpreters, options.loads)
    try:
        compared(label, where, rounds, failures)
    except RuntimeError as error:  # the subinterpreter's own check failed, and said why
        print("lifetimes: %-10s %s: %s" % (label, where, error))
        failures.append("%s: %s" % (label, where))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--loads", type=int, default=100, help="loads per round (default 100)")
    parser.add_argument("--rounds", type=int, default=3, help="measured rounds (default 3)")
    parser.add_argument("--warmup", type=int, default=20, help="warm-up loads (default 20)")
    parser.add_argument("--subinterpreters", type=int, default=4, help="subinterpreters per run (default 4)")
    options = parser.parse_args(argv)
    if not hasattr(sys, "gettotalrefcount"):
        sys.exit("lifetimes: needs a debug interpreter (python3.X-dbg), not %s" % sys.executable)
    logging.disable(logging.CRITICAL)

    how, run = subinterpreter_runner()
    failures = []
    for label, name in LABELLED:
        in_this_interpreter(label, name, options, failures)
        if run is not None:
            in_subinterpreters(label, name, options, run, failures)
    if run is None:
        print("lifetimes: SKIPPED subinterpreters: %s offers none" % sys.executable)
    else:
        print("lifetimes: subinterpreters through %s" % how)
    if failures:
        print("lifetimes: FAILED, something kept per load:\n  " + "\n  ".join(failures))
        return 1
    print(textwrap.fill("lifetimes: nothing kept: %s, %d loads each here (tolerance %d per round)" % (
        ", ".join(label for label, _ in LABELLED), options.warmup + options.rounds * options.loads, TOLERANCE)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
