"""What SIGINT, SIGTERM and SIGHUP do to the sandbox in each of its phases.

- Starting: any of them stops the start; what was started is stopped.
- Running the command: Ctrl-C belongs to the command (a terminal sends it
  to the command as well), so the sandbox lets it pass; SIGTERM and SIGHUP
  are passed on to the command, whose end ends the sandbox.
- Stopping: nothing interrupts the stop.

Handlers, never SIG_IGN: an ignored signal would stay ignored in the
command, while a handler is reset to the default when it execs.
"""

import signal

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Stopped(BaseException):
    """Raised by a signal while the sandbox starts."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


class Signals:
    def __init__(self):
        self.received = []  # signals that ask the sandbox to stop, in order
        self.command = None  # the running command's Popen
        self.starting()

    def _install(self, handler):
        for signum in SIGNALS:
            signal.signal(signum, handler)

    def starting(self):
        def stop_the_start(signum, _frame):
            self.received.append(signum)
            raise Stopped(signum)
        self._install(stop_the_start)

    def running(self, command):
        self.command = command

        def pass_on(signum, _frame):
            if signum == signal.SIGINT:
                return
            self.received.append(signum)
            if self.command.poll() is None:
                self.command.send_signal(signum)
        self._install(pass_on)

    def stopping(self):
        self.command = None
        self._install(lambda _signum, _frame: None)

    @property
    def stop_signal(self):
        """The first signal that asked the sandbox to stop, or None."""
        return self.received[0] if self.received else None
