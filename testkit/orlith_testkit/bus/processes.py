"""Child processes that never outlive their starter, and a group of them
stopped together in reverse order."""

import ctypes
import os
import selectors
import signal
import subprocess
import tempfile
import time

from .environment import child_environment


def own_group_dying_with_parent():
    """For ``preexec_fn``: runs in the child before exec.  A process group of
    its own keeps a terminal's Ctrl-C, which goes to the foreground group,
    from reaching the child, so that its starter stops everything in order;
    and the kernel ends the child too if its starter is killed, instead of
    leaving it behind: with SIGKILL, which also ends a child stopped on
    purpose (a frozen service), where a SIGTERM would wait for a SIGCONT
    that nothing sends (in a root's PID namespace, say, where its process
    group is not orphaned)."""
    os.setpgid(0, 0)
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def stop_process(process, grace=1.0):
    """Terminate a Popen, then kill it if it is still there after ``grace`` seconds."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    # A process stopped on purpose (a frozen service) handles SIGTERM only
    # once it runs again.
    process.send_signal(signal.SIGCONT)
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def read_lines(stream, count, timeout):
    """Read ``count`` lines from a pipe, or fewer if the process exits or the
    time runs out; never blocks past ``timeout``."""
    deadline = time.monotonic() + timeout
    lines, buffer = [], b""
    fd = stream.fileno()
    with selectors.DefaultSelector() as selector:
        selector.register(fd, selectors.EVENT_READ)
        while len(lines) < count:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not selector.select(remaining):
                break
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            buffer += chunk
            *complete, buffer = buffer.split(b"\n")
            lines.extend(line.decode(errors="replace") for line in complete)
    return lines


def read_all(file):
    """The whole text of a binary file a child wrote into, e.g. its stderr."""
    file.seek(0)
    return file.read().decode(errors="replace").strip()


def wait_until(condition, timeout, interval=0.02):
    """Whether ``condition()`` came true within ``timeout`` seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(interval)
    return True


def alive(pid):
    """Whether the process runs (a zombie does not)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


class ChildProcess:
    """Base of the things that run one process of ours at a time (a bus, a
    service, hostnamed): its ``pid`` while there is one, what it wrote on
    stderr, and the start and end that every one of them shares."""

    process = None
    _stderr = None

    @property
    def pid(self):
        return self.process.pid if self.process else None

    @property
    def stderr_text(self):
        """What the current or last run wrote on stderr."""
        return read_all(self._stderr) if self._stderr is not None else ""

    def running(self):
        return self.process is not None and self.process.poll() is None

    def spawn(self, argv, stdout=subprocess.PIPE, env=None):
        """Starts ``argv`` with no stdin and stderr into a file, dying with
        us; ``env`` defaults to the pass list's (environment.py)."""
        self._close_stderr()
        self._stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen(argv, env=child_environment() if env is None else env, stdin=subprocess.DEVNULL, stdout=stdout,
                                        stderr=self._stderr, preexec_fn=own_group_dying_with_parent)
        return self.process

    def stop(self):
        self.end_process()

    def end_process(self, keep_stderr=False):
        """Stops the process, if there is one, and closes our end of its
        stdout; its stderr too unless it is to stay readable."""
        if self.process is not None:
            stop_process(self.process)
            if self.process.stdout is not None:
                self.process.stdout.close()
            self.process = None
        if not keep_stderr:
            self._close_stderr()

    def _close_stderr(self):
        if self._stderr is not None:
            self._stderr.close()
            self._stderr = None


class ProcessGroup:
    """Things with ``start()``, ``stop()`` and ``pid`` (buses, services,
    hostnamed), started in order and stopped in reverse.  Each is registered
    before it is started, so one interrupted while starting is stopped too.
    ``announce(label, pid)`` is told of every start."""

    def __init__(self, announce=None):
        self.announce = announce
        self.entries = []  # [label, thing, pid]

    def start(self, label, thing):
        entry = [label, thing, None]
        self.entries.append(entry)
        thing.start()
        entry[2] = thing.pid
        if self.announce is not None:
            self.announce(label, entry[2])
        return thing

    def stop_all(self):
        """Stops everything; returns (the pids stopped, those still alive)."""
        for entry in reversed(self.entries):
            _, thing, pid = entry
            entry[2] = pid or thing.pid
            thing.stop()
        pids = [pid for _, _, pid in self.entries if pid]
        return pids, [pid for pid in pids if alive(pid)]
