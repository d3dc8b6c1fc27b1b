"""The measuring loop, one form for the clock and for the instruction counter.

A statement is compiled into a function whose globals are the case's
namespace, so names in it are global loads, as in timeit.  `empty_loop`
measures the loop alone, which every figure has subtracted.
"""

import gc
import itertools
import textwrap
import time

_TIMED = """def _loop(_it, _clock=_clock):
    _t0 = _clock()
    for _ in _it:
{body}
    return _clock() - _t0
"""

_MARKED = """def _loop(_it, _start, _stop, _label):
    _start()
    for _ in _it:
{body}
    _stop(_label)
"""


def _compile(template, stmt, ns, extra):
    body = textwrap.indent(textwrap.dedent(stmt).strip("\n"), " " * 8)
    scope = dict(extra)
    code = compile(template.format(body=body), "<bench>", "exec")
    # The function's globals are the case's own namespace.
    exec(code, ns, scope)
    return scope["_loop"]


def timed_loop(stmt, ns):
    """f(n) -> seconds for n runs of `stmt`, with the collector off as in timeit."""
    ns.setdefault("_clock", time.perf_counter)
    loop = _compile(_TIMED, stmt, ns, {})

    def run(n):
        enabled = gc.isenabled()
        gc.disable()
        try:
            return loop(itertools.repeat(None, n))
        finally:
            if enabled:
                gc.enable()
    return run


def marked_loop(stmt, ns):
    """f(n, start, stop, label): runs `stmt` n times between two marks."""
    loop = _compile(_MARKED, stmt, ns, {})

    def run(n, start, stop, label):
        enabled = gc.isenabled()
        gc.disable()
        try:
            loop(itertools.repeat(None, n), start, stop, label)
        finally:
            if enabled:
                gc.enable()
    return run


EMPTY = "pass"
