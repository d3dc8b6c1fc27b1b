"""One own-work benchmark.

A case is a statement run against an environment (a namespace) made for
one implementation over a fresh fast binding (bench/fastdbus.py).  Its last
line is an expression: its value is the result the implementations must
agree on.  `floor` is a statement making only the calls that every
implementation has to make (logging, json, the binding), with everything
else prepared beforehand; `target` is the goal for cpp/twin.
"""


class Case:
    def __init__(self, module, name, stmt, target=None, floor=None, kind="own"):
        self.module, self.name, self.stmt = module, name, stmt
        self.target, self.floor, self.kind = target, floor, kind

    @property
    def key(self):
        return "%s: %s" % (self.module, self.name)
