"""stable-abi-names.py STABLE_ABI_TOML VERSION: prints, one per line, the
functions and data of CPython's stable ABI that were in it by VERSION
(e.g. 3.8), from the Misc/stable_abi.toml of a CPython source tree (3.11 or
later), for a Linux build: items only Windows has are left out.

Every item there carries the version that added it, exception and type
objects too, and so do the private symbols that the limited API's macros
call (abi_only): a module built with Py_LIMITED_API=VERSION may import these
names and no others.  Debian's python3.11 source package has the file:
with a deb-src entry, `apt-get source --download-only python3.11`.
check-abi.sh reads the list it made, stable-abi-3.8.names.
"""

import sys
import tomllib

NOT_ON_LINUX = {"MS_WINDOWS", "USE_STACKCHECK"}


def names(table, version):
    wanted = tuple(int(part) for part in version.split("."))
    found = set()
    for kind in ("function", "data"):
        for name, item in table.get(kind, {}).items():
            added = tuple(int(part) for part in item["added"].split("."))
            if added <= wanted and item.get("ifdef") not in NOT_ON_LINUX:
                found.add(name)
    return sorted(found)


def main(path, version):
    with open(path, "rb") as f:
        table = tomllib.load(f)
    listed = names(table, version)
    if len(listed) < 100:
        sys.exit("only %d names for %s in %s: not the stable ABI's table?" % (len(listed), version, path))
    print("\n".join(listed))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
