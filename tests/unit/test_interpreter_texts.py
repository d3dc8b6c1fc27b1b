"""Texts the modules write themselves where the interpreter would write
them, worded as the running interpreter words them (they changed in 3.11,
3.12 and 3.14), each compared with the pure-Python twin on the same
interpreter."""

import json
import subprocess
import textwrap

import pytest

from support.loading import load_fresh, load_twin
from support.runs import SUITE_PYTHON, suite_environment
from support.sysledger_fakes import ENCODING, OS_RELEASE_FILE


@pytest.fixture
def both(fake, framework, files):
    """The sysledger module and its twin, both reading `files`."""
    loaded = [load_twin("sysledger"), load_fresh("orlith.module.sysledger")]
    for module in loaded:
        module.open = files.open
    return loaded


def raised(call):
    try:
        call()
    except Exception as e:
        return type(e).__name__, str(e), getattr(e, "__notes__", None)
    raise AssertionError("nothing raised")


class Manager:
    def __enter__(self):
        return self


class Outer:
    class NoEnter:
        def __exit__(self, *exc_info):
            pass


class Neither:
    pass


@pytest.mark.parametrize("manager", [Manager, Outer.NoEnter, Neither], ids=["no-__exit__", "no-__enter__", "neither"])
def test_with_statement_errors(both, manager):
    errors = []
    for module in both:
        module.open = lambda *args: manager()
        errors.append(raised(module.Sysledger().get_hostname))
    assert errors[0] == errors[1]


@pytest.mark.skipif(ENCODING.lower().replace("-", "") != "utf8", reason="needs a UTF-8 default encoding")
def test_a_name_left_unbound_by_a_suppressing_exit(both, files, framework, logged):
    # The file's __exit__ swallows the decode error before `lines` is bound.
    files.suppress = True
    files.write(OS_RELEASE_FILE, b"\xff\n")
    framework.reply = None
    texts = []
    for module in both:
        module.get_readable_distro()
        (record,) = logged()[len(texts):]
        texts.append((record.exc_info[0], str(record.exc_info[1])))
    assert texts[0] == texts[1]


def test_json_errors_keep_their_notes(twin, rulebroker):
    # 3.14 adds notes that say where in the request the value sits.
    errors = [raised(lambda: m.Rulebroker().invoke("b", "/p", "m", "i", object(), True)) for m in (twin, rulebroker)]
    assert errors[0] == errors[1]



@pytest.mark.parametrize("call", [
    lambda broker: broker.invoke("b", "/p", 1, "i", None),
    lambda broker: broker.invoke_multi_parameters("b", "/p", b"m", "i", [], is_retry=True),
], ids=["invoke", "invoke_multi_parameters"])
def test_a_member_name_that_is_no_str(twin, rulebroker, call):
    # getattr() had words of its own for it before 3.11.
    errors = [raised(lambda: call(m.Rulebroker())) for m in (twin, rulebroker)]
    assert errors[0] == errors[1]

IMPORT = """
import json, sys, types
sys.modules["dbus"] = types.ModuleType("dbus")
utils = types.ModuleType("orlith.module.utils")
utils.__file__ = "/opt/agent/orlith/module/utils.py"
utils.get_distro = lambda: "v101"
sys.modules["orlith.module.utils"] = utils
def error(statement):
    try:
        exec(statement, {})
    except ImportError as e:
        return [str(e), e.name, e.path, getattr(e, "name_from", None)]
print(json.dumps([error("import orlith.module.sysledger"),
                  error("from orlith.module.utils import call_dbus_method")]))
"""


def test_import_error_of_the_first_module_the_process_imports():
    # The module reads the interpreter's version before it imports anything:
    # 3.12's name_from comes with the very first import.
    env = suite_environment()
    child = subprocess.run([SUITE_PYTHON, "-c", textwrap.dedent(IMPORT)], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)

    assert child.returncode == 0, child.stderr.decode(errors="replace")
    ours, expected = json.loads(child.stdout)
    assert ours == expected
