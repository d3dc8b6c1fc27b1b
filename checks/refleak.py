"""Reference and memory-block leak check of the modules, on a debug interpreter.

    python3.X-dbg checks/refleak.py [--calls N] [--rounds R] [--warmup W]
                                    [--only SUBSTRING] [--no-control]

Runs every public method of each module on each of its paths against the
recording fake binding (orlith_testkit.unit.fake_dbus): after W warm-up calls,
R rounds of N calls each, and after each round compares the interpreter's
total reference count (sys.gettotalrefcount()) and its number of allocated
memory blocks (sys.getallocatedblocks()) with the previous round. A path
passes when neither grows by more than a small constant per round, far
below one per call, so a path that leaks a reference on every call fails.

Each path is measured twice: on the C++ module and on its pure-Python twin
(bench/twin/*.py, the ones the benchmarks check for the same results and
records). A growth that the twin shows as well is the
interpreter's, not the module's: CPython 3.11.2 leaks the keyword dict of
f(*x, key=v) when x is not iterable, which the twin's retry path hits.
Only the C++ figures decide the result.

The paths are in refleak_paths.py. Needs PYTHONPATH with the debug build's
python tree, the test kit and tests/ (scripts/check.sh sets it).
"""

import argparse
import array
import gc
import logging
import sys

import refleak_paths
from orlith_testkit.unit.fake_dbus import FakeDbus
from support.installed import LABELLED
from support.loading import load_fresh, load_twin

# Growth per round that is taken as noise (one-off cache fills); a leak of one
# reference or block per call grows by the number of calls.
TOLERANCE = 8


class Quiet(logging.Handler):
    """Takes every record and formats it, tracebacks included, so that the
    records the modules write are really built, then drops it."""

    def emit(self, record):
        self.format(record)


def snapshot(figures, at):
    """Stores the two counts into a preallocated array, so that taking them
    allocates nothing that stays."""
    gc.collect()
    sys._clear_type_cache()
    figures[2 * at] = sys.gettotalrefcount()
    figures[2 * at + 1] = sys.getallocatedblocks()


# (label, C++ module, paths); the label names the twin and the paths too
MODULES = [(label, name, getattr(refleak_paths, label + "_paths")) for label, name in LABELLED]


def measure(function, fake, warmup, rounds, calls):
    def once():
        function()
        fake.calls.clear()
        fake.proxies.clear()

    figures = array.array("q", bytes(8 * 2 * (rounds + 1)))
    for _ in range(warmup):
        once()
    snapshot(figures, 0)
    for done in range(1, rounds + 1):
        for _ in range(calls):
            once()
        snapshot(figures, done)
    return [(figures[2 * i], figures[2 * i + 1]) for i in range(rounds + 1)]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=1500, help="calls per round (default 1500)")
    parser.add_argument("--rounds", type=int, default=2, help="measured rounds (default 2)")
    parser.add_argument("--warmup", type=int, default=300, help="warm-up calls (default 300)")
    parser.add_argument("--only", default="", help="measure only paths whose name contains this")
    parser.add_argument("--no-control", action="store_true", help="skip the pure-Python twins")
    options = parser.parse_args(argv)

    if not hasattr(sys, "gettotalrefcount"):
        sys.exit("refleak: needs a debug interpreter (Debian's python3.X-dbg), not %s" % sys.executable)
    root = logging.getLogger()
    root.handlers[:] = [Quiet()]
    root.setLevel(logging.DEBUG)

    failures, total_calls, table = [], 0, []
    for label, name, make_paths in MODULES:
        fake = FakeDbus().install()
        module = load_fresh(name)
        origin = getattr(module, "__file__", "")
        print("refleak: %s from %s" % (label, origin))
        control = None
        if not options.no_control:
            control_fake = FakeDbus().install()
            control = (load_twin(label), control_fake)
            fake.install()
        paths = make_paths(module, fake)
        control_paths = dict(make_paths(*control)) if control else {}
        for path_name, function in paths:
            if options.only not in path_name:
                continue
            figures = measure(function, fake, options.warmup, options.rounds, options.calls)
            total_calls += options.warmup + options.rounds * options.calls
            growth = [(after[0] - before[0], after[1] - before[1]) for before, after in zip(figures, figures[1:])]
            leaked = any(refs > TOLERANCE or blocks > TOLERANCE for refs, blocks in growth)
            twin_growth = None
            if control:
                twin_figures = measure(control_paths[path_name], control[1], options.warmup,
                                       options.rounds, options.calls)
                twin_growth = [(a[0] - b[0], a[1] - b[1]) for b, a in zip(twin_figures, twin_figures[1:])]
            table.append((label, path_name, figures, growth, twin_growth, leaked))
            if leaked:
                failures.append("%s: %s" % (label, path_name))

    width = max(len(row[1]) for row in table) if table else 10
    print("\n%-10s  %-*s  %-17s  %-15s  %-15s  %s" % (
        "module", width, "path", "refs before>after", "blocks", "growth/round", "twin growth/round"))
    for label, path_name, figures, growth, twin_growth, leaked in table:
        shown = " ".join("%+d/%+d" % g for g in growth)
        twin = " ".join("%+d/%+d" % g for g in twin_growth) if twin_growth is not None else "-"
        print("%-10s  %-*s  %8d>%-8d  %7d>%-7d  %-15s  %s%s" % (
            label, width, path_name, figures[0][0], figures[-1][0], figures[0][1], figures[-1][1],
            shown, twin, "   <-- LEAK" if leaked else ""))
    print("\nrefleak: %d paths, %d calls of the modules (%d warm-up + %d x %d per path), "
          "tolerance %d per round" % (len(table), total_calls, options.warmup, options.rounds,
                                       options.calls, TOLERANCE))
    if failures:
        print("refleak: FAILED, growing with the number of calls:\n  " + "\n  ".join(failures))
        return 1
    print("refleak: no path grows with the number of calls")
    return 0


if __name__ == "__main__":
    sys.exit(main())
