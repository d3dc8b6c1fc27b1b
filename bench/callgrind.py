"""Reading callgrind's dumps: each function's own instructions and its calls.

Only what the profile needs is kept: for every function (by its id), its
name and object file; the instructions it executes itself, split by the
source file they come from (a header's inline code shows as that header);
and every call it makes, with the callee, the file of the calling line,
the number of calls and the instructions spent inside them.
"""

import re
from collections import defaultdict

_NAMED = re.compile(r"^\((\d+)\)(?: (.*))?$")


class Dump:
    def __init__(self):
        self.names = {}      # function id -> name
        self.objects = {}    # function id -> object file
        self.total = 0       # the dump's "summary:" figure
        # (function id, file) -> instructions the function runs itself
        self.own = defaultdict(int)
        # (caller id, file of the call, callee id) -> [calls, inclusive instructions]
        self.calls = defaultdict(lambda: [0, 0])

    def object_of(self, function):
        return self.objects.get(function, "")


def read_run(paths):
    """{path: Dump} for the dumps of one valgrind run: callgrind names each
    object, file and function once a run, in the first dump that has it, and
    by its number alone in the later ones."""
    tables = {"ob": {}, "fl": {}, "fn": {}}
    ordered = sorted(paths, key=lambda p: int(p.rsplit(".", 1)[1]) if p.rsplit(".", 1)[1].isdigit()
                     else 0)
    return {path: read(path, tables) for path in ordered}


def read(path, tables=None):
    """One dump; `tables` holds the names of the run's earlier dumps."""
    dump = Dump()
    tables = tables if tables is not None else {"ob": {}, "fl": {}, "fn": {}}

    def resolve(kind, value):
        match = _NAMED.match(value)
        if not match:  # names not compressed
            tables[kind].setdefault(value, value)
            return value
        ident, name = match.groups()
        if name is not None:
            tables[kind][ident] = name
        return ident if kind == "fn" else tables[kind].get(ident, ident)

    positions = 1
    ob = fl = fi = fn = callee = callee_ob = None
    pending_calls = None
    callee_objects = {}
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line[0].isdigit() or line[0] in "+-*":
                fields = line.split()
                cost = int(fields[positions]) if len(fields) > positions else 0
                if pending_calls is None:
                    dump.own[(fn, fi or fl)] += cost
                    continue
                entry = dump.calls[(fn, fi or fl, callee)]
                entry[0] += pending_calls
                entry[1] += cost
                callee_objects.setdefault(callee, callee_ob or ob)
                pending_calls = callee_ob = None
                continue
            key, _, value = line.partition("=")
            if key == "ob":
                ob = resolve("ob", value)
            elif key == "fl":
                fl, fi = resolve("fl", value), None
            elif key in ("fi", "fe"):
                fi = resolve("fl", value)
            elif key == "fn":
                fn, fi = resolve("fn", value), None
                dump.objects[fn] = ob
            elif key == "cob":
                callee_ob = resolve("ob", value)
            elif key in ("cfi", "cfl"):
                resolve("fl", value)
            elif key == "cfn":
                callee = resolve("fn", value)
            elif key == "calls":
                pending_calls = int(value.split()[0])
            elif line.startswith("positions:"):
                positions = len(line.split()) - 1
            elif line.startswith("summary:"):
                dump.total = int(line.split()[1])
    for function, obj in callee_objects.items():
        dump.objects.setdefault(function, obj)
    dump.names = dict(tables["fn"])
    return dump
