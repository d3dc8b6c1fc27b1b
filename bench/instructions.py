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


def available():
    return shutil.which("valgrind") is not None


def count(case_indices, calls, marks_so, python=sys.executable, timeout=1800):
    """{index: {"cpp": n, "twin": n, "floor": n}} instructions per call."""
    out_dir = tempfile.mkdtemp(prefix="orlith-callgrind-")
    try:
        env = dict(os.environ, PYTHONHASHSEED="0")
        command = ["valgrind", "--tool=callgrind", "--collect-atstart=no", "-q",
                   "--callgrind-out-file=" + os.path.join(out_dir, "cg.out"),
                   python, os.path.join(BENCH, "cg_worker.py"), marks_so, str(calls)]
        command += [str(i) for i in case_indices]
        subprocess.run(command, env=env, check=True, timeout=timeout, cwd=BENCH,
                       stdout=subprocess.DEVNULL)
        totals = {}
        for path in glob.glob(os.path.join(out_dir, "cg.out.*")):
            with open(path, errors="replace") as f:
                text = f.read(1 << 16)
            label = re.search(r"^desc: Trigger: Client Request: (\S+)$", text, re.M)
            total = re.search(r"^(?:summary|totals): (\d+)", text, re.M)
            if label and total:
                index, what = label.group(1).split("|")
                totals.setdefault(int(index), {})[what] = int(total.group(1))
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
