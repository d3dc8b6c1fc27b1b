"""`./run help` prints the header of `run`, the one place where each command
and its options are written; the README's table of commands must list the
same commands with the same options, and every command listed must have its
script."""

import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_usages():
    with open(os.path.join(ROOT, "run")) as f:
        return [line[2:].strip() for line in f if line.startswith("# ./run ")]


def readme_usages():
    with open(os.path.join(ROOT, "README.md")) as f:
        readme = f.read()
    table = readme[readme.index("\n## Commands\n"):readme.index("\n## Calling the modules\n")]
    return [cell.replace("\\|", "|") for cell in re.findall(r"^\| `(\./run [^`]*)` \|", table, re.M)]


def test_the_readme_lists_the_commands_of_run_help():
    assert readme_usages() == run_usages()


def test_every_command_of_run_help_is_dispatched_to_its_script():
    commands = {usage.split()[1] for usage in run_usages()} - {"help"}
    with open(os.path.join(ROOT, "run")) as f:
        dispatched = re.search(r"^  ([\w-]+(?: \| [\w-]+)*)\)\n    exec bash", f.read(), re.M).group(1)
    assert set(dispatched.split(" | ")) == commands
    assert [name for name in sorted(commands)
            if not os.path.isfile(os.path.join(ROOT, "scripts", name + ".sh"))] == []
