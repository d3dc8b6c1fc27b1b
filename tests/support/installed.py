"""What an install of the modules holds, below the Python folder it targets.

One list for every test that inspects an install: `cmake --install` and the
binary package put exactly these files there, and nothing else.

orlith/ and orlith/module/ are the agent's namespace packages: no __init__.py
and no py.typed of theirs; rulebroker/ is the module's own folder.
"""

MODULE_FILES = (
    "orlith/module/rulebroker/py.typed",
    "orlith/module/rulebroker/rulebroker.abi3.so",
    "orlith/module/rulebroker/rulebroker.pyi",
    "orlith/module/sysledger.abi3.so",
    "orlith/module/sysledger.pyi",
)

EXTENSIONS = tuple(name for name in MODULE_FILES if name.endswith(".so"))

# The import names of the extension modules, in the order of EXTENSIONS.
MODULE_NAMES = tuple(name[:-len(".abi3.so")].replace("/", ".") for name in EXTENSIONS)
