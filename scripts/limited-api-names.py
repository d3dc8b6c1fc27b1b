"""limited-api-names.py INCLUDE_DIR VERSION_HEX [CPP]: prints, one per line,
the functions and data that the Python headers in INCLUDE_DIR declare for
extension modules built with Py_LIMITED_API=VERSION_HEX.

The names come from the headers themselves: they are preprocessed with
PyAPI_FUNC and PyAPI_DATA (which pyport.h defines only where they are not
defined yet) turned into markers, and the name of each marked declaration
is collected.  What a given version's headers offer under its limited API
is, by definition, what a module built for that version may import.
"""

import os
import re
import subprocess
import sys
import tempfile

FUNC = "__orlith_api_func"
DATA = "__orlith_api_data"
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
CALLED = re.compile(r"([A-Za-z_]\w*)\s*\(")
POINTER = re.compile(r"\(\s*\*\s*([A-Za-z_]\w*)\s*\)")
NOT_NAMES = {"__attribute__", "__declspec", "__asm__", "const", "volatile", "extern"}


def declarations(text, marker):
    """The text of each declaration that follows ``marker``, up to its ';'."""
    for piece in text.split(marker)[1:]:
        yield piece.split(";", 1)[0]


def function_name(declaration):
    for match in CALLED.finditer(declaration):
        if match.group(1) not in NOT_NAMES:
            return match.group(1)
    return None


def top_level_parts(declaration):
    """Split at the commas outside parentheses: one part per declarator."""
    parts, depth, start = [], 0, 0
    for i, char in enumerate(declaration):
        depth += {"(": 1, ")": -1}.get(char, 0)
        if char == "," and depth == 0:
            parts.append(declaration[start:i])
            start = i + 1
    parts.append(declaration[start:])
    return parts


def data_names(declaration):
    """Every name of one data declaration, e.g. ``struct _longobject _Py_FalseStruct, _Py_TrueStruct``."""
    declaration = re.sub(r"__attribute__\s*\(\(.*?\)\)", "", declaration)
    names = []
    for part in top_level_parts(declaration):
        pointer = POINTER.search(part)
        if pointer:
            names.append(pointer.group(1))
            continue
        identifiers = [n for n in IDENTIFIER.findall(re.sub(r"\[[^\]]*\]", "", part))
                       if n not in NOT_NAMES]
        if not identifiers:
            return []
        names.append(identifiers[-1])
    return names


def main(include_dir, version_hex, cpp="cpp"):
    with tempfile.NamedTemporaryFile("w", suffix=".c") as source:
        source.write("#include <Python.h>\n#include <structmember.h>\n")
        source.flush()
        text = subprocess.run(
            [cpp, "-P", "-I" + include_dir, "-DPy_LIMITED_API=" + version_hex,
             "-DPyAPI_FUNC(T)=%s T" % FUNC, "-DPyAPI_DATA(T)=extern %s T" % DATA,
             source.name],
            check=True, stdout=subprocess.PIPE, universal_newlines=True).stdout
    names = set()
    for marker, names_of in ((FUNC, lambda d: [n for n in [function_name(d)] if n]),
                             (DATA, data_names)):
        for declaration in declarations(text, marker):
            found = names_of(declaration)
            if not found:
                sys.exit("cannot read a name from: %s" % " ".join(declaration.split()))
            names.update(found)
    if len(names) < 100:
        sys.exit("only %d names found in %s: not a Python include folder?" % (len(names), include_dir))
    print("\n".join(sorted(names)))


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4) or not os.path.isdir(sys.argv[1]):
        sys.exit(__doc__)
    main(*sys.argv[1:])
