"""`./run help` prints the header of `run`, the one place where each command
and its options are written; the README's table of commands must list the
same commands with the same options, every variable the README's Commands
section names must be in `./run help` too, and every command listed must
have its script."""

import os
import re
import subprocess

from support.project import ROOT
from support.readme import code_blocks, section


def run_usages():
    with open(os.path.join(ROOT, "run")) as f:
        return [line[2:].strip() for line in f if line.startswith("# ./run ")]


def readme_usages():
    return [cell.replace("\\|", "|") for cell in re.findall(r"^\| `(\./run [^`]*)` \|", section("Commands"), re.M)]


def test_the_readme_lists_the_commands_of_run_help():
    assert readme_usages() == run_usages()


def test_run_help_names_every_variable_the_readme_gives_the_commands():
    named = set(re.findall(r"`\$?([A-Z][A-Z0-9]*_[A-Z0-9_]+)`", section("Commands")))
    help_text = subprocess.run(["bash", os.path.join(ROOT, "run"), "help"], check=True, stdout=subprocess.PIPE,
                               universal_newlines=True).stdout

    assert {"ORLITH_PYTHON", "ORLITH_DISTRO"} <= named
    assert [name for name in sorted(named) if not re.search(r"\b%s\b" % name, help_text)] == []


def test_every_command_of_run_help_is_dispatched_to_its_script():
    commands = {usage.split()[1] for usage in run_usages()} - {"help"}
    with open(os.path.join(ROOT, "run")) as f:
        dispatched = re.search(r"^  ([\w-]+(?: \| [\w-]+)*)\)\n    exec bash", f.read(), re.M).group(1)
    assert set(dispatched.split(" | ")) == commands
    assert [name for name in sorted(commands)
            if not os.path.isfile(os.path.join(ROOT, "scripts", name + ".sh"))] == []


def test_each_line_of_start_here_is_a_command_of_run_help():
    commands = {usage.split()[1] for usage in run_usages()}
    lines = [line for line in code_blocks(section("Start here"))[0].splitlines() if line.strip()]

    assert lines and [line for line in lines if line.split()[:1] != ["./run"] or line.split()[1] not in commands] == []
