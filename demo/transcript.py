"""The demo's transcript: each call, its reply or exception, and the log
records it wrote, compared with what the demo expects."""

import logging
import sys
import time

ANY = object()     # expectation: any reply, as long as nothing is raised
EITHER = object()  # expectation: a reply or an exception, both are news


class Collector(logging.Handler):
    """Keeps the records written since the last take(); the demo's own
    configuration of logging, the modules configure none."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append(record)

    def take(self):
        taken, self.records = self.records, []
        return taken


class Raw:
    """Shown as its text, without quotes."""

    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return self.text


def plain(value):
    """The value without the binding's wrapper types, for comparing with
    what the demo expects."""
    if hasattr(value, "requested_bus_name") and hasattr(value, "object_path"):
        return Raw("<proxy of %s %s>" % (value.requested_bus_name, value.object_path))
    if type(value).__name__ == "PolicyBus":
        return Raw("<PolicyBus of %s>" % value.bus_name)
    if type(value).__name__ == "Boolean":  # dbus.Boolean is an int, not a bool
        return bool(value)
    for kind in (str, int, float, tuple, list):
        if isinstance(value, kind):
            return kind(map(plain, value)) if kind in (tuple, list) else kind(value)
    if isinstance(value, dict):
        return {plain(k): plain(v) for k, v in value.items()}
    return value


def abbreviated(value):
    """The value as the binding returned it, in its D-Bus types; only the
    proxies and PolicyBus objects, whose repr is an address, are named by
    what they stand for."""
    if hasattr(value, "requested_bus_name") and hasattr(value, "object_path"):
        return Raw("<proxy of %s %s>" % (value.requested_bus_name, value.object_path))
    if type(value).__name__ == "PolicyBus":
        return Raw("<PolicyBus of %s>" % value.bus_name)
    if type(value) in (tuple, list):  # the binding's Array and Struct keep their repr
        return type(value)(map(abbreviated, value))
    if type(value) is dict:
        return {abbreviated(k): abbreviated(v) for k, v in value.items()}
    return value


def shown(value, limit=200):
    text = repr(abbreviated(value))
    return text if len(text) <= limit else text[:limit - 3] + "..."


class Transcript:
    def __init__(self, collector, pause=0.0, out=sys.stdout):
        self.collector = collector
        self.pause = pause
        self.out = out
        self.unexpected = 0

    def say(self, text=""):
        print(text, file=self.out, flush=True)

    def section(self, title):
        self.say()
        self.say("== " + title)

    def note(self, text):
        self.say("   -- " + text)

    def call(self, label, function, *args, expect=ANY, raises=None, **kwargs):
        """Print the call, make it, print its reply or exception and the
        records it wrote; compare with the expectation."""
        parts = [repr(a) for a in args] + ["%s=%r" % kv for kv in kwargs.items()]
        self.say("%s(%s)" % (label, ", ".join(parts)))
        self.collector.take()
        result = error = None
        try:
            result = function(*args, **kwargs)
        except Exception as exc:  # an interrupt is not a reply: it ends the demo
            error = exc
        if error is not None:
            self.say("   raised %s: %s" % (type(error).__name__, one_line(error)))
        else:
            self.say("   -> " + shown(result))
        for record in self.collector.take():
            self.say("   log %-7s %s" % (record.levelname, _record_text(record)))
        self.check(result, error, expect, raises)
        if self.pause:
            time.sleep(self.pause)
        return result

    def check(self, result, error, expect, raises):
        if raises is not None:
            ok = isinstance(error, raises)
            wanted = "an exception " + raises.__name__
        elif expect is EITHER:
            ok = True
        elif error is not None:
            ok, wanted = False, "a reply"
        elif expect is ANY:
            ok = True
        elif callable(expect):
            ok, wanted = bool(expect(plain(result))), "a reply as described in the demo"
        else:
            ok, wanted = plain(result) == expect, repr(expect)
        if not ok:
            self.unexpected += 1
            self.say("   !! UNEXPECTED: wanted %s" % wanted)


def one_line(exc):
    return " ".join(str(exc).split())


def _record_text(record):
    text = record.getMessage()
    if record.name != "root":
        text = "[%s] %s" % (record.name, text)
    if record.exc_info and record.exc_info[0] is not None:
        text += "  (+ traceback of %s)" % record.exc_info[0].__name__
    return text
