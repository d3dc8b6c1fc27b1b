"""Instruction counts of the own-work cases under callgrind.

Counts are per call, with the empty loop subtracted; they depend on the
interpreter build and the code, not on the load of the machine.  The
worker runs under valgrind with a fixed hash seed so that two runs count
alike.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

BENCH = os.path.dirname(os.path.abspath(__file__))


def valgrind():
    """The valgrind to run: ORLITH_BENCH_VALGRIND (the machine's own, run
    inside a release root), else the one on PATH."""
    return os.environ.get("ORLITH_BENCH_VALGRIND") or shutil.which("valgrind")


def available():
    return valgrind() is not None


def run_callgrind(case_indices, calls, marks_so, out_dir, python=sys.executable, timeout=1800):
    """Runs the cases under callgrind; {(index, what): dump file} with `what`
    "cpp", "twin", "loop" and, where the case has one, "floor"."""
    env = dict(os.environ, PYTHONHASHSEED="0")
    command = [valgrind(), "--tool=callgrind", "--collect-atstart=no", "-q",
               "--callgrind-out-file=" + os.path.join(out_dir, "cg.out"),
               python, os.path.join(BENCH, "cg_worker.py"), marks_so, str(calls)]
    command += [str(i) for i in case_indices]
    subprocess.run(command, env=env, check=True, timeout=timeout, cwd=BENCH,
                   stdout=subprocess.DEVNULL)
    dumps = {}
    for path in glob.glob(os.path.join(out_dir, "cg.out.*")):
        with open(path, errors="replace") as f:
            text = f.read(1 << 16)
        label = re.search(r"^desc: Trigger: Client Request: (\S+)$", text, re.M)
        fields = label.group(1).split("|") if label else ()
        if len(fields) == 2:
            dumps[(int(fields[0]), fields[1])] = path
    return dumps


def count(case_indices, calls, marks_so, python=sys.executable, timeout=1800):
    """{index: {"cpp": n, "twin": n, "floor": n}} instructions per call."""
    out_dir = tempfile.mkdtemp(prefix="orlith-callgrind-")
    try:
        totals = {}
        for (index, what), path in run_callgrind(case_indices, calls, marks_so, out_dir, python,
                                                 timeout).items():
            with open(path, errors="replace") as f:
                total = re.search(r"^(?:summary|totals): (\d+)", f.read(1 << 16), re.M)
            if total:
                totals.setdefault(index, {})[what] = int(total.group(1))
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)
    result = {}
    for index in case_indices:
        got = totals.get(index, {})
        if not {"cpp", "twin", "loop"} <= set(got):
            raise RuntimeError("callgrind gave no counts for case %d: %r" % (index, got))
        loop = got.pop("loop")
        result[index] = {what: max(n - loop, 0) / calls for what, n in got.items()}
    return result
