"""The environment of every process that the kit, the tests and the checks
start, built from a pass list: what the caller's environment happens to
hold (PYTHONUNBUFFERED, PYTHONPATH, a PATH with other interpreters first)
changes nothing in a run.  A child gets the system folders as PATH, HOME,
LANG, the ORLITH_* variables of ./run and the tests, and the few below,
then whatever its starter adds."""

import os

SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
PASSED = (
    "HOME", "LANG",
    # The private buses, once started: without them a child would reach
    # the machine's own.
    "DBUS_SYSTEM_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS",
    # Set by ./run on purpose for a whole run: where bytecode goes (an
    # emulated interpreter would write it through qemu-arm's path fallback
    # into the machine's own folders), and the sanitizers' runtime of
    # ./run check asan, without which a child cannot load those modules.
    "PYTHONDONTWRITEBYTECODE", "PYTHONPYCACHEPREFIX", "LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS",
)
PASSED_PREFIX = "ORLITH_"


def child_environment(**extra):
    """The pass list's variables of ours, then ``extra``."""
    env = {"PATH": SYSTEM_PATH}
    env.update((name, value) for name, value in os.environ.items()
               if name in PASSED or name.startswith(PASSED_PREFIX))
    env.update(extra)
    return env
