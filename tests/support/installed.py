"""What an install of the modules holds, below the Python folder it targets.

One list for every test that inspects an install: `cmake --install` and the
binary package put exactly these files there, and nothing else.

orlith/ and orlith/module/ are the agent's namespace packages: no __init__.py
and no py.typed of theirs. The type stubs form the stub-only distribution
orlith-stubs/ (PEP 561) beside them, whose py.typed says "partial"; in a build
tree each stub lies beside its module instead.
"""

import os

STUBS = "orlith-stubs"

MODULE_FILES = (
    "orlith-stubs/module/rulebroker/rulebroker.pyi",
    "orlith-stubs/module/sysledger.pyi",
    "orlith-stubs/py.typed",
    "orlith/module/rulebroker/rulebroker.abi3.so",
    "orlith/module/sysledger.abi3.so",
)

EXTENSIONS = tuple(name for name in MODULE_FILES if name.endswith(".so"))

# The import names of the extension modules, in the order of EXTENSIONS.
MODULE_NAMES = tuple(name[:-len(".abi3.so")].replace("/", ".") for name in EXTENSIONS)

# (label, import name) of each: the label is the last part of the name, which
# also names its twin (bench/twin/<label>.py).
LABELLED = tuple((name.rsplit(".", 1)[-1], name) for name in MODULE_NAMES)


def stub_of(module_name, origin):
    """The stub of the module imported from ``origin``: beside it in a build
    tree, else in orlith-stubs/ of the install it belongs to."""
    parts = module_name.split(".")
    beside = os.path.join(os.path.dirname(origin), parts[-1] + ".pyi")
    if os.path.exists(beside):
        return beside
    top = origin
    for _ in parts:
        top = os.path.dirname(top)
    return os.path.join(top, STUBS, *parts[1:-1], parts[-1] + ".pyi")
