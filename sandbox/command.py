"""The command run inside the sandbox: its environment, the wait for its
end while systemd-hostnamed is kept serving, and the processes it leaves.

The sandbox is a child subreaper: whatever the command starts and leaves
behind (a job of its shell, a daemon of a script) becomes the sandbox's
child once its parent is gone, so that it can be ended with the rest.
"""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from orlith_testkit.bus.processes import alive
from orlith_testkit.framework import STARTUP

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
# hostnamed quits after 30 s idle: a call every 10 s keeps it.
KEEP_ALIVE_INTERVAL = 10.0
# After a signal is passed on: how long the command has before the next one.
GRACE = 2.0

_libc = ctypes.CDLL(None, use_errno=True)


def become_subreaper():
    _libc.prctl(PR_SET_CHILD_SUBREAPER, 1)


def _hang_up_with_parent():
    # For preexec_fn: if the sandbox is killed outright, its command hangs up
    # as it would when its terminal closes.
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGHUP)


def environment(buses, tree):
    """The command's environment: ours, with both buses; on PYTHONPATH the
    kit's startup folder (the framework stand-ins behind the agent's
    framework, never in front of it) and the built modules before ours."""
    env = dict(os.environ)
    for bus in buses:
        env[bus.variable] = bus.address
    env["PYTHONPATH"] = ":".join(p for p in (STARTUP, tree, os.environ.get("PYTHONPATH")) if p)
    return env


def framework(argv, env):
    """(interpreter, which framework it gets) for the command's own
    interpreter, or this one when the command is none; None if it cannot
    tell."""
    python = argv[0] if argv and re.fullmatch(r"python[0-9.]*", os.path.basename(argv[0])) else sys.executable
    python = shutil.which(python, path=env.get("PATH")) or sys.executable
    try:
        told = subprocess.run([python, "-c", "import orlith_testkit_startup_framework as f; print(f.describe())"],
                              env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, universal_newlines=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return (python, told.stdout.strip()) if told.returncode == 0 else None


def lacks_binding(argv, env):
    """When the command is a Python interpreter that cannot import the D-Bus
    binding with the command's environment (the first python3 on PATH may be
    one without it): (its path, its error); else None."""
    if not argv or not re.fullmatch(r"python[0-9.]*", os.path.basename(argv[0])):
        return None
    path = shutil.which(argv[0], path=env.get("PATH"))
    if path is None:
        return None  # as a shell reports it, once the command is started
    try:
        tried = subprocess.run([path, "-c", "import dbus"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if tried.returncode == 0:
        return None
    lines = tried.stderr.decode(errors="replace").strip().splitlines()
    return os.path.abspath(path), lines[-1] if lines else "exit status %d" % tried.returncode


class Shell:
    """The command when none is given: the user's shell, interactive on a
    terminal (bash with "(orlith sandbox)" before its prompt), else reading
    its commands from stdin."""

    def __init__(self):
        self.path = os.environ.get("SHELL") or "/bin/bash"
        self._rc_dir = None

    def argv(self, interactive):
        if not interactive:
            return [self.path]
        if os.path.basename(self.path) != "bash":
            return [self.path, "-i"]
        self._rc_dir = tempfile.mkdtemp(prefix="orlith-sandbox-shell-")
        rcfile = os.path.join(self._rc_dir, "bashrc")
        with open(rcfile, "w") as f:
            f.write('[ -f ~/.bashrc ] && . ~/.bashrc\nPS1="(orlith sandbox) $PS1"\n')
        return [self.path, "--rcfile", rcfile, "-i"]

    def cleanup(self):
        if self._rc_dir is not None:
            for name in os.listdir(self._rc_dir):
                os.unlink(os.path.join(self._rc_dir, name))
            os.rmdir(self._rc_dir)
            self._rc_dir = None


def start(argv, env):
    """The command, in the sandbox's own process group: on a terminal that
    is the foreground one, so the command has the terminal and its Ctrl-C."""
    return subprocess.Popen(argv, env=env, preexec_fn=_hang_up_with_parent)


def wait(command, signals, hostnamed):
    """Waits for the command's end; returns its exit status as a shell
    gives it (128 + N for a death by signal N).

    While it runs, hostnamed is kept serving, and started again at once
    should it quit anyway.  Once a signal was passed on,
    the command gets GRACE seconds before SIGHUP (an interactive shell
    ignores SIGTERM) and as long again before SIGKILL.
    """
    next_keep_alive = time.monotonic() + KEEP_ALIVE_INTERVAL
    escalation = [signal.SIGHUP, signal.SIGKILL]
    deadline = None
    while True:
        try:
            status = command.wait(timeout=0.2)
            return 128 - status if status < 0 else status
        except subprocess.TimeoutExpired:
            pass
        now = time.monotonic()
        if signals.stop_signal is not None:
            if deadline is None:
                deadline = now + GRACE
            elif now > deadline and escalation:
                command.send_signal(escalation.pop(0))
                deadline = now + GRACE
        if now >= next_keep_alive or not hostnamed.running():
            hostnamed.keep_available()
            next_keep_alive = time.monotonic() + KEEP_ALIVE_INTERVAL


def _children():
    """Pids of our children (zombies too)."""
    me, found = os.getpid(), []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if ppid == me:
            found.append(int(entry))
    return found


def _reap(pid):
    try:
        return os.waitpid(pid, os.WNOHANG)[0] == pid
    except ChildProcessError:
        return True


def end_leftovers(ours, rounds=5):
    """Ends our children that are not among ``ours`` (the sandbox's own
    processes): what the command left.  Ending one may hand us its own
    children, hence the rounds.  Returns the pids it ended."""
    ended = []
    for _ in range(rounds):
        strays = [pid for pid in _children() if pid not in ours]
        if not strays:
            break
        for pid in strays:
            if alive(pid):
                os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + GRACE
        waiting = list(strays)
        while waiting and time.monotonic() < deadline:
            waiting = [pid for pid in waiting if not _reap(pid)]
            time.sleep(0.02)
        for pid in waiting:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        ended.extend(strays)
    return ended
