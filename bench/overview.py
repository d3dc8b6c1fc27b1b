"""The own-work figures of several interpreters side by side.

    overview.py NAME=FIGURES.json...

One row per case, one column per interpreter (the JSON files of one
./run bench each): cpp/twin in instructions, then in time (the median of
the rounds); "*" marks a case where the module costs more instructions than
the twin on that interpreter.
"""

import json
import sys


def main(argv):
    runs = []
    for arg in argv:
        name, _, path = arg.partition("=")
        with open(path) as f:
            runs.append((name, json.load(f)))
    if not runs:
        return 0
    keys = []
    for _, report in runs:
        order = report["meta"].get("cases") or sorted(report.get("own", {}))
        keys += [k for k in order if k not in keys and k in report.get("own", {})]
    print("Own work on each interpreter: cpp/twin in instructions / in time; "
          "* = more instructions than the twin")
    head = "%-58s" % "case" + "".join(" %12s" % name for name, _ in runs)
    print(head)
    print("%-58s" % "" + "".join(" %12s" % report["meta"]["python"] for _, report in runs))
    print("-" * len(head))
    for key in keys:
        cells = []
        for _, report in runs:
            entry = report.get("own", {}).get(key, {})
            ins = entry.get("instructions")
            ins_ratio = ins["cpp"] / ins["twin"] if ins and ins.get("twin") else None
            time_ratio = entry.get("ratio", {}).get("median")
            text = "%s/%s" % ("%.2f" % ins_ratio if ins_ratio is not None else "-",
                              "%.2f" % time_ratio if time_ratio is not None else "-")
            cells.append(" %11s%s" % (text, "*" if ins_ratio is not None and ins_ratio > 1 else " "))
        print("%-58s" % key[:58] + "".join(cells))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
