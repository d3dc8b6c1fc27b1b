"""The machine's host name and the files systemd-hostnamed would write, saved
before a test that tries to change them and put back afterwards, should a
protection ever fail."""

import contextlib
import os
import socket

MACHINE_FILES = ("/etc/hostname", "/etc/machine-info")
TRIED_NAME = "orlith-protection-test"

# Every setter of hostnamed, with what a caller would pass.
SETTERS = [
    ("SetHostname", TRIED_NAME),
    ("SetStaticHostname", TRIED_NAME),
    ("SetPrettyHostname", "Orlith Protection Test"),
    ("SetIconName", "computer-orlith"),
    ("SetChassis", "server"),
    ("SetDeployment", "orlith-test"),
    ("SetLocation", "orlith test rack"),
]


def file_state(path):
    """(content, mode, mtime) of a file, or None if there is none: a setter
    replaces the whole file, so its mode and time tell as well."""
    try:
        with open(path, "rb") as f:
            content, info = f.read(), os.fstat(f.fileno())
    except FileNotFoundError:
        return None
    return content, info.st_mode & 0o7777, info.st_mtime_ns


def machine_state():
    return socket.gethostname(), {path: file_state(path) for path in MACHINE_FILES}


def restore(saved):
    name, files = saved
    if socket.gethostname() != name:
        socket.sethostname(name)
    for path, state in files.items():
        if file_state(path) == state:
            continue
        if state is None:
            os.unlink(path)
            continue
        content, mode, mtime = state
        with open(path, "wb") as f:
            f.write(content)
        os.chmod(path, mode)
        os.utime(path, ns=(mtime, mtime))


@contextlib.contextmanager
def machine_kept():
    """Yields the machine's state as it was; restores it on the way out."""
    saved = machine_state()
    try:
        yield saved
    finally:
        restore(saved)
