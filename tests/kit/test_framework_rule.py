"""The agent's framework wins wherever it lies on the path; the kit's
stand-ins fill in only for a module it lacks, and only where a run asks for
them (-p orlith_testkit.fallback, the startup folder); the kit says which
a test got. The kit's plugin alone changes nothing in a run that uses none
of its fixtures."""

import json
import subprocess
import textwrap

import pytest

from orlith_testkit.bus.environment import child_environment
from orlith_testkit.framework import STARTUP
from support.inner import FALLBACK, PLUGIN, InnerRun
from support.runs import KIT_ROOT, SUITE_PYTHON, python_tree

FRAMEWORK = ("orlith.lib.singleton", "orlith.lib.deployment", "orlith.module.utils")
# An agent's framework of its own: each module says it is the agent's.
AGENTS = {
    "orlith.lib.singleton": "AGENT = True\n\ndef Singleton(cls):\n    return cls\n",
    "orlith.lib.deployment": "AGENT = True\n\nclass ConfigurationSingleton:\n    configobj = {}\n",
    "orlith.module.utils": "AGENT = True\n\ndef get_distro():\n    return 'v11'\n\n"
                           "def call_dbus_method(*args):\n    return None\n",
}
SEEN = textwrap.dedent("""\
    import json, sys
    import orlith_testkit.framework as framework
    from orlith.module import sysledger
    print(json.dumps({name: [getattr(sys.modules[name], "AGENT", False), framework.origins()[name][0]]
                      for name in %r}))
    """ % (FRAMEWORK,))


def agent_framework(folder, names):
    for name in names:
        path = folder.joinpath(*name.split(".")).with_suffix(".py")
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(AGENTS[name])
    return folder


def seen(path):
    """What a child with ``path`` as PYTHONPATH imports for each module."""
    done = subprocess.run([SUITE_PYTHON, "-c", SEEN], env=child_environment(PYTHONPATH=":".join(map(str, path))),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("where", ["first", "last"])
@pytest.mark.parametrize("has, stand_ins", [
    (FRAMEWORK, ()),
    (("orlith.lib.singleton",), ("orlith.lib.deployment", "orlith.module.utils")),
    ((), FRAMEWORK),
], ids=["whole", "partial", "none"])
def test_the_agents_module_is_taken_wherever_it_lies_and_a_stand_in_only_for_what_it_lacks(tmp_path, where, has,
                                                                                          stand_ins):
    agent = agent_framework(tmp_path, has)
    path = [STARTUP, python_tree(), KIT_ROOT]
    path.insert(1 if where == "first" else len(path), agent)

    assert seen(path) == {name: [False, "stand-in"] if name in stand_ins else [True, "agent"] for name in FRAMEWORK}


GOT = """\
    def test_says_which(orlith_framework):
        assert {kind for kind, _ in orlith_framework.values()} == {%r}
        assert False, "to see the report"
    """


@pytest.mark.parametrize("agent, kind, header", [
    (True, "agent", "orlith framework: the agent's own ("),
    (False, "stand-in", "orlith framework: the test kit's stand-ins (the agent's framework cannot be imported)"),
], ids=["agents", "stand-ins"])
def test_a_run_says_which_framework_it_got(tmp_path, agent, kind, header):
    (tmp_path / "run").mkdir()
    extra = [agent_framework(tmp_path / "agent", FRAMEWORK)] if agent else []
    status, out = InnerRun(tmp_path / "run", {"test_which.py": GOT % kind}, *PLUGIN, *FALLBACK,
                           extra_path=extra).run()

    assert status == 1 and "1 failed" in out, out
    assert header in out
    assert "Captured orlith framework setup" in out and "to see the report" in out


NEUTRAL = """\
    import sys

    import pytest


    def test_the_plugin_alone_changes_nothing():
        assert "dbus" not in sys.modules
        assert not any(getattr(finder, "orlith_testkit_standins", False) for finder in sys.meta_path)
        with pytest.raises(ImportError):
            import orlith.lib.singleton  # noqa: F401
    """


def test_a_run_with_the_plugin_and_none_of_its_fixtures_gets_nothing_of_it(tmp_path):
    status, out = InnerRun(tmp_path, {"test_neutral.py": NEUTRAL}, *PLUGIN).run()

    assert status == 0 and "1 passed" in out, out


ONLY_WHILE_LOADING = """\
    import sys


    def test_fresh_modules_get_the_stand_ins_while_they_load(orlith_fake_modules):
        assert orlith_fake_modules.rulebroker.Rulebroker() is not None
        assert orlith_fake_modules.framework["orlith.lib.singleton"][0] == "stand-in"
        assert not any(getattr(finder, "orlith_testkit_standins", False) for finder in sys.meta_path)
    """


def test_the_unit_level_gets_the_stand_ins_only_while_its_modules_load(tmp_path):
    status, out = InnerRun(tmp_path, {"test_loading.py": ONLY_WHILE_LOADING}, *PLUGIN).run()

    assert status == 0 and "1 passed" in out, out
