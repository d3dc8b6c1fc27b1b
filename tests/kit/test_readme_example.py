"""The README's example test file is testkit/examples/test_policy_mode.py,
to the letter, and it passes as it stands: in a folder of its own, with
only the modules and the test kit on the path, the kit's fallback for the
framework (this checkout has no agent's framework)."""

import pytest

from support import readme
from support.inner import FALLBACK, PLUGIN, InnerRun
from support.project import ROOT

pytestmark = pytest.mark.bus

EXAMPLE = ROOT + "/testkit/examples/test_policy_mode.py"


def test_the_readme_block_is_the_example_file():
    with open(EXAMPLE) as f:
        assert readme.code_blocks(readme.section("Testing the agent's code"), "python")[0] == f.read()


def test_the_example_passes_as_it_stands(tmp_path):
    with open(EXAMPLE) as f:
        status, out = InnerRun(tmp_path, {"test_policy_mode.py": f.read()}, *PLUGIN, *FALLBACK).run()

    assert status == 0, out
    assert "7 passed" in out
