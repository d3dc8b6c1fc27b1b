"""Sysledger: its construction step by step, and get_hostname reading
/etc/hostname (a copy in tmp_path, see tests/support/sysledger_fakes.py)."""

import pytest

from support.names import HOSTNAMED
from support.sysledger_fakes import (DISTRO_ERROR, ENCODING, HOSTNAME_FILE, OS_RELEASE_FILE,
                                     assert_one_exception_record, outcome)


# ---- Sysledger()

class Configuration:
    """ConfigurationSingleton whose steps land in the fake's call log."""

    def __init__(self, calls, configobj=None, fail=None):
        self.calls, self._configobj, self.fail = calls, configobj, fail

    def __call__(self):
        self.calls.append(("ConfigurationSingleton",))
        if self.fail == "call":
            raise RuntimeError("no configuration")
        return self

    @property
    def configobj(self):
        self.calls.append(("configobj",))
        if self.fail == "configobj":
            raise AttributeError("configobj")
        return self._configobj


def test_constructor_steps_order_and_identities(sysledger, fake):
    configobj = {"shared": "configuration"}
    sysledger.ConfigurationSingleton = Configuration(fake.calls, configobj)

    ledger = sysledger.Sysledger()

    assert fake.calls == [("ConfigurationSingleton",), ("configobj",), ("SystemBus",),
                          ("get_object",) + HOSTNAMED]
    assert list(vars(ledger)) == ["config", "system_bus", "hostnamed"]
    assert ledger.config is configobj
    assert ledger.system_bus is fake.bus
    (proxy,) = fake.proxies
    assert ledger.hostnamed is proxy


def test_constructor_keeps_the_frameworks_configuration_object(sysledger):
    import orlith.lib.deployment

    assert sysledger.Sysledger().config is orlith.lib.deployment.ConfigurationSingleton().configobj


@pytest.mark.parametrize("fail, error_type, steps", [
    ("call", RuntimeError, [("ConfigurationSingleton",)]),
    ("configobj", AttributeError, [("ConfigurationSingleton",), ("configobj",)]),
    ("SystemBus", "DBusException", [("ConfigurationSingleton",), ("configobj",)]),
    ("get_object", "DBusException", [("ConfigurationSingleton",), ("configobj",), ("SystemBus",),
                                     ("get_object",) + HOSTNAMED]),
], ids=["configuration", "configobj", "system-bus", "get-object"])
def test_failing_step_ends_construction(sysledger, fake, fail, error_type, steps):
    sysledger.ConfigurationSingleton = Configuration(fake.calls, {}, fail)
    if error_type == "DBusException":
        error_type = fake.exceptions.DBusException
    if fail == "SystemBus":
        fake.SystemBus = lambda: outcome(error_type("no system bus"))
    if fail == "get_object":
        fake.fail_get_object(*HOSTNAMED, error_type("no hostname service"))

    with pytest.raises(error_type):
        sysledger.Sysledger()

    assert fake.calls == steps


# ---- get_hostname

@pytest.mark.parametrize("content, expected", [
    ("myhost\n", "myhost"),
    ("  my host \t\n", "my host"),
    (" \t\n\n", ""),
    ("", ""),
    ("first\nsecond\n", "first\nsecond"),
    ("host\r\n", "host"),
    ("höst-ü\n", "höst-ü"),
], ids=["line-break", "inner-blank-kept", "whitespace-only", "empty", "several-lines",
        "crlf", "non-ascii"])
def test_get_hostname_reads_and_strips(ledger, fake, files, logged, content, expected):
    files.write(HOSTNAME_FILE, content)

    assert ledger.get_hostname() == expected

    ((path, args, kwargs, tracked),) = files.opened
    assert (path, args, kwargs) == (HOSTNAME_FILE, (), {})
    assert tracked.exits == [(None, None, None)] and tracked.file.closed
    assert fake.calls == [] and logged() == []


def test_get_hostname_reads_the_file_on_every_call(ledger, files):
    files.write(HOSTNAME_FILE, "before\n")
    assert ledger.get_hostname() == "before"
    files.write(HOSTNAME_FILE, "after\n")
    assert ledger.get_hostname() == "after"
    assert files.paths() == [HOSTNAME_FILE, HOSTNAME_FILE]


def test_get_hostname_missing_file_raises_then_recovers(ledger, files, logged):
    with pytest.raises(FileNotFoundError):
        ledger.get_hostname()
    assert logged() == []

    files.write(HOSTNAME_FILE, "late\n")
    assert ledger.get_hostname() == "late"


@pytest.mark.skipif(ENCODING.lower().replace("-", "") != "utf8", reason="needs a UTF-8 default encoding")
def test_get_hostname_decode_error_reaches_caller_after_exit(ledger, files):
    files.write(HOSTNAME_FILE, b"caf\xe9\xff\n")

    with pytest.raises(UnicodeDecodeError) as raised:
        ledger.get_hostname()

    ((_, _, _, tracked),) = files.opened
    ((error_type, error, traceback),) = tracked.exits
    assert error_type is UnicodeDecodeError and error is raised.value and traceback is not None
    assert tracked.file.closed


@pytest.mark.skipif(ENCODING.lower().replace("-", "") != "utf8", reason="needs a UTF-8 default encoding")
def test_an_exit_that_suppresses_ends_the_with_block(sysledger, ledger, files, framework, logged):
    files.suppress = True
    files.write(HOSTNAME_FILE, b"\xff\n")
    files.write(OS_RELEASE_FILE, b"\xff\n")
    framework.reply = None

    # As in Python: the method falls off its end, and `lines` stays unbound.
    assert ledger.get_hostname() is None
    assert sysledger.get_readable_distro() == DISTRO_ERROR
    assert_one_exception_record(logged, UnboundLocalError)
