"""The release functions: get_readable_distro (release code, system version
from the service or /etc/os-release) and get_upgrade_version, their
failures, and the references they keep."""

import gc
import re
import sys
import types

import pytest

from support.names import UPGRADE_CALL
from support.sysledger_fakes import DISTRO_ERROR, HOSTNAME_FILE, OS_RELEASE_FILE, assert_one_exception_record

VERSION_PATTERN = r"^(\d{4})(?:\.\d+)?$"


# ---- get_readable_distro

@pytest.mark.parametrize("distro, reply, expected", [
    ("v101", ["2303"], "V10 SP1 2303"),
    ("v101", ("2303.12", "x"), "V10 SP1 2303"),
    ("v101", [], "V10 SP1"),
    ("v11", ["2303"], "V11 2303"),
    ("v11", [""], "V11"),
    ("v10", ["2303"], "V10"),
    ("v10", [], "V10"),
    ("v12", ["2303"], "v12"),
    (" v12 \n", ["2303"], "v12"),
    ("v101\n", ["2303"], "v101"),
    (" v11", ["2303"], "v11"),
    ("V101", ["2303"], "V101"),
], ids=["v101", "v101-fraction", "v101-empty-reply", "v11", "v11-empty-version", "v10",
        "v10-empty-reply", "other", "other-whitespace", "v101-trailing-line-break",
        "v11-leading-blank", "case-counts"])
def test_release_code_table(sysledger, framework, files, logged, distro, reply, expected):
    framework.distro, framework.reply = distro, reply

    assert sysledger.get_readable_distro() == expected

    assert framework.calls == [("get_distro", (), {}), ("call_dbus_method", UPGRADE_CALL, {})]
    assert files.opened == [] and logged() == []


@pytest.mark.parametrize("reply, version", [
    (False, ""),
    (0, ""),
    ("", ""),
    ((), ""),
    ([None], "None"),
    ("2303", "2303"),
    (2303, "2303"),
    (["2303", "x"], "2303"),
    (("2303",), "2303"),
    (type("Array", (list,), {})(["2303"]), "2303"),
    (['"2303"'], "2303"),
    ([' \t"2303"\n'], "2303"),
    (['""2303.5""'], "2303"),
    (['" 2303 "'], " 2303 "),
    (['"2303\n"'], "2303"),
    (["23031"], "23031"),
    (["230"], "230"),
    (["2303."], "2303."),
    (["2303.1.2"], "2303.1.2"),
    (["2303.12"], "2303"),
    (["sp1-beta"], "sp1-beta"),
    (["٢٠٢٣.١"], "٢٠٢٣"),
    ([[]], "[]"),
], ids=["false", "zero", "empty-text", "empty-tuple", "none-element", "plain-text", "number",
        "list", "tuple", "list-subclass", "quoted", "blanks-then-quotes", "many-quotes",
        "blanks-inside-quotes", "line-break-inside-quotes", "five-digits", "three-digits",
        "bare-point", "two-fractions", "four-digits-fraction", "letters", "unicode-digits",
        "empty-list-element"])
def test_system_version_normalisation(sysledger, framework, reply, version):
    framework.reply = reply

    expected = "V10 SP1 " + version if version else "V10 SP1"
    assert sysledger.get_readable_distro() == expected.strip()


def test_pattern_goes_through_the_modules_re(sysledger, framework):
    seen = []

    def match(pattern, text):
        seen.append((pattern, text))
        return re.match(pattern, text)

    sysledger.re = types.SimpleNamespace(match=match)
    framework.reply = [' "2303.4" ']

    assert sysledger.get_readable_distro() == "V10 SP1 2303"
    assert seen == [(VERSION_PATTERN, "2303.4")]


@pytest.mark.parametrize("distro, content, expected", [
    ("v101", 'NAME="Devud"\nDEVUD_RELEASE_ID="2303"\nVERSION_ID=10\n', "V10 SP1 2303"),
    ("v101", "DEVUD_RELEASE_ID=2303.12", "V10 SP1 2303"),
    ("v101", "  DEVUD_RELEASE_ID=2303  \r\n", "V10 SP1 2303"),
    ("v101", 'DEVUD_RELEASE_ID="a=b"\n', "V10 SP1 a=b"),
    ("v101", 'DEVUD_RELEASE_ID ="2303"\n', "V10 SP1"),
    ("v101", "devud_release_id=2303\n", "V10 SP1"),
    ("v101", "DEVUD_RELEASE_ID\n2303\n", "V10 SP1"),
    ("v101", "DEVUD_RELEASE_ID=1111\nDEVUD_RELEASE_ID=2222\n", "V10 SP1 1111"),
    ("v101", "DEVUD_RELEASE_ID=\nDEVUD_RELEASE_ID=2222\n", "V10 SP1"),
    ("v101", "", "V10 SP1"),
    ("v11", 'NAME="Devud"\n', "V11"),
    ("v11", "DEVUD_RELEASE_ID=23031\n", "V11 23031"),
    ("v10", "DEVUD_RELEASE_ID=2303\n", "V10"),
], ids=["quoted", "fraction-no-line-break", "outer-whitespace-crlf", "value-with-equals",
        "blank-before-equals", "key-case", "no-equals", "repeated-key-first-wins",
        "empty-first-value-wins", "empty-file", "v11-no-key", "v11-five-digits", "v10-still-reads"])
def test_os_release_fallback(sysledger, framework, files, logged, distro, content, expected):
    framework.distro, framework.reply = distro, None
    files.write(OS_RELEASE_FILE, content)

    assert sysledger.get_readable_distro() == expected

    ((path, args, kwargs, tracked),) = files.opened
    assert (path, args, kwargs) == (OS_RELEASE_FILE, ("r",), {})
    assert tracked.exits == [(None, None, None)] and tracked.file.closed
    assert logged() == []


def test_every_call_asks_again(sysledger, framework, files):
    framework.reply = None
    files.write(OS_RELEASE_FILE, "DEVUD_RELEASE_ID=1111\n")
    assert sysledger.get_readable_distro() == "V10 SP1 1111"
    files.write(OS_RELEASE_FILE, "DEVUD_RELEASE_ID=2222\n")
    assert sysledger.get_readable_distro() == "V10 SP1 2222"

    assert [c[0] for c in framework.calls] == ["get_distro", "call_dbus_method"] * 2
    assert files.paths() == [OS_RELEASE_FILE] * 2


class Unprintable:
    def __str__(self):
        raise ValueError("cannot be shown")


@pytest.mark.parametrize("distro, reply, error", [
    (RuntimeError("no distro"), ["2303"], None),
    ("v101", "DBusException", None),
    (None, ["2303"], AttributeError),
    ("v101", None, FileNotFoundError),
    ("v10", None, FileNotFoundError),
    ("v101", [Unprintable()], ValueError),
], ids=["get-distro-raises", "call-raises", "distro-none", "no-os-release",
        "v10-still-needs-file", "reply-str-raises"])
def test_readable_distro_failure_is_logged_once(sysledger, framework, fake, logged, distro, reply, error):
    if reply == "DBusException":
        reply = fake.exceptions.DBusException("org.freedesktop.DBus.Error.NoReply")
    framework.distro, framework.reply = distro, reply
    raised = next((v for v in (distro, reply) if isinstance(v, BaseException)), None)

    assert sysledger.get_readable_distro() == DISTRO_ERROR
    assert_one_exception_record(logged, type(raised) if raised else error, raised)
    if raised is not None:
        # Raised in Python code: the traceback reaches into that code.
        assert logged()[0].exc_info[2] is not None


# ---- get_upgrade_version

@pytest.mark.parametrize("reply, expected, error", [
    (("2303", " 2303.1.5 \n"), "2303.1.5", None),
    (["2303", "2404", "extra"], "2404", None),
    (("2303", ""), "", None),
    (("2303",), "Unknown", IndexError),
    ([], "Unknown", IndexError),
    (None, "Unknown", TypeError),
    (("2303", 2404), "Unknown", AttributeError),
    ("DBusException", "Unknown", None),
], ids=["tuple", "list", "empty-version", "one-element", "empty", "none", "not-text", "call-raises"])
def test_get_upgrade_version(sysledger, framework, fake, logged, reply, expected, error):
    if reply == "DBusException":
        reply = fake.exceptions.DBusException("org.freedesktop.DBus.Error.ServiceUnknown")
    framework.reply = reply

    assert sysledger.get_upgrade_version() == expected

    assert framework.calls == [("call_dbus_method", UPGRADE_CALL, {})]
    if expected != "Unknown":
        assert logged() == []
    elif isinstance(reply, BaseException):
        assert_one_exception_record(logged, type(reply), reply)
    else:
        assert_one_exception_record(logged, error)


class OwnStrip(str):
    def strip(self):
        return "stripped by the subclass"


class OwnItem(tuple):
    def __getitem__(self, index):
        return " item %d " % index


@pytest.mark.parametrize("reply, expected", [
    (("2303", OwnStrip(" 2404 ")), "stripped by the subclass"),
    (OwnItem(("2303", "2404")), "item 1"),
], ids=["str-subclass", "tuple-subclass"])
def test_get_upgrade_version_asks_a_subclass_its_own_methods(sysledger, framework, logged, reply, expected):
    framework.reply = reply

    assert sysledger.get_upgrade_version() == expected
    assert logged() == []


@pytest.mark.parametrize("reply", [("2303",), ["2303"]], ids=["tuple", "list"])
def test_get_upgrade_version_logs_the_index_error_python_gives(sysledger, framework, logged, reply):
    with pytest.raises(IndexError) as python:
        reply[1]
    framework.reply = reply

    assert sysledger.get_upgrade_version() == "Unknown"
    assert logged()[0].getMessage() == str(python.value)


@pytest.mark.parametrize("function, target, error", [
    ("get_readable_distro", "reply", KeyboardInterrupt()),
    ("get_upgrade_version", "reply", KeyboardInterrupt()),
    ("get_readable_distro", "distro", SystemExit(3)),
], ids=["distro-interrupt", "upgrade-interrupt", "distro-exit"])
def test_exceptions_outside_exception_pass_through(sysledger, framework, logged, function, target, error):
    setattr(framework, target, error)

    with pytest.raises(type(error)) as raised:
        getattr(sysledger, function)()

    assert raised.value is error and logged() == []


@pytest.mark.parametrize("function, distro, reply", [
    ("get_readable_distro", "v101", ["2303", "x"]),
    ("get_readable_distro", "v101", None),
    ("get_readable_distro", "v11", ['"2303.1"']),
    ("get_readable_distro", "v11", ["sp1-beta"]),
    ("get_readable_distro", "other ", "2303"),
    ("get_readable_distro", None, ["2303"]),
    ("get_upgrade_version", "v101", ("2303", " 2404 ")),
    ("get_upgrade_version", "v101", ("2303",)),
    ("get_hostname", None, None),
], ids=["distro", "distro-file", "distro-quoted", "distro-unmatched", "distro-other", "distro-error", "upgrade",
        "upgrade-error", "hostname"])
def test_no_references_leak(sysledger, ledger, framework, files, caplog, function, distro, reply):
    # Copies, so that no other test's garbage shares (and frees) the objects watched.
    def private(value):
        if isinstance(value, str):
            return "".join(list(value))
        return type(value)(private(v) for v in value) if isinstance(value, (list, tuple)) else value
    distro, reply = private(distro), private(reply)
    framework.distro, framework.reply = distro, reply
    files.write(OS_RELEASE_FILE, 'DEVUD_RELEASE_ID="2303"\n')
    files.write(HOSTNAME_FILE, "host\n")
    call = getattr(ledger if function == "get_hostname" else sysledger, function)
    call()  # anything made once, on first use, is made now
    caplog.clear()
    watched = [sysledger, distro, reply] + (list(reply) if isinstance(reply, (list, tuple)) else [])
    watched = [obj for obj in watched if obj is not None]
    gc.collect()
    before = [sys.getrefcount(obj) for obj in watched]

    for _ in range(20):
        call()
    caplog.clear()
    files.opened.clear()

    assert [sys.getrefcount(obj) for obj in watched] == before
    assert len(files.live) == 0, "file objects outlived the calls"


def test_each_call_makes_its_own_local_function(sysledger, framework):
    # As a `def` run again: each normalize_sys_ver has its own annotations
    # and attributes, which nothing of one call leaves to the next.
    def local_functions():
        return [o for o in gc.get_objects() if getattr(type(o), "__name__", None) == "function"
                and getattr(o, "__qualname__", None) == "get_readable_distro.<locals>.normalize_sys_ver"]

    made = []
    before = local_functions()  # what the module keeps to make them from

    class Reply(list):
        def __bool__(self):
            made.extend(f for f in local_functions() if all(f is not g for g in before + made))
            made[-1].__annotations__["raw_ver"] = "changed"
            made[-1].mark = len(made)
            return True

    framework.reply = Reply(["2303"])
    assert sysledger.get_readable_distro() == "V10 SP1 2303"
    assert sysledger.get_readable_distro() == "V10 SP1 2303"

    first, second = made
    assert first is not second and first.__annotations__ is not second.__annotations__
    assert (first.mark, second.mark) == (1, 2)

