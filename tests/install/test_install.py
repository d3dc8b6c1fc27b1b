"""`cmake --install` puts exactly the two modules and their stubs into the
agent's package layout, and nothing of the agent's own packages or of the
development stand-ins; Debian's mypy finds the stubs there as installed
packages, and in the build tree with MYPYPATH."""

import os
import shutil
import subprocess

import pytest

from orlith_testkit.bus.environment import child_environment
from orlith_testkit.framework import STARTUP
from support.installed import EXTENSIONS, MODULE_FILES
from support.project import ROOT, build_jobs
from support.readme import first_example
from support.typecheck import SCRIPT, expected_errors, host_python, mypy

PYTHON = "/usr/bin/python3"


def run(*argv, **options):
    options.setdefault("env", child_environment())
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            universal_newlines=True, **options)
    if result.returncode != 0:
        pytest.fail("%s failed:\n%s" % (" ".join(argv), result.stdout), pytrace=False)
    return result.stdout


def files_under(top):
    return {os.path.relpath(os.path.join(folder, name), top)
            for folder, _, names in os.walk(top) for name in names}


@pytest.fixture(scope="module")
def build_dir(tmp_path_factory):
    """A build of this source tree of its own: the install rule is the build
    system's, and a custom install folder must not touch the tree under test."""
    if not (shutil.which("cmake") and shutil.which("c++") and os.path.exists(PYTHON)):
        pytest.skip("cmake, a C++ compiler and %s are needed to build" % PYTHON)
    build = tmp_path_factory.mktemp("install-build")
    run("cmake", "-S", ROOT, "-B", str(build), "-DPython3_EXECUTABLE=" + PYTHON)
    run("cmake", "--build", str(build), "-j%d" % build_jobs())
    return build


@pytest.mark.parametrize("python_dir", [None, "lib/python3.11/site-packages"],
                         ids=["default", "ORLITH_INSTALL_PYTHONDIR"])
def test_install_puts_only_the_modules_in_the_agent_layout(build_dir, tmp_path, python_dir):
    configure = ["-D", "ORLITH_INSTALL_PYTHONDIR=" + python_dir] if python_dir else \
        ["-U", "ORLITH_INSTALL_PYTHONDIR"]
    run("cmake", *configure, str(build_dir))
    prefix = tmp_path / "prefix"

    run("cmake", "--install", str(build_dir), "--prefix", str(prefix))

    python_dir = python_dir or "lib/python3/dist-packages"
    assert files_under(prefix) == {os.path.join(python_dir, name) for name in MODULE_FILES}
    # The installed tree, with the agent's framework beside it, is importable.
    env = child_environment(PYTHONPATH="%s:%s" % (STARTUP, prefix / python_dir))
    where = run(PYTHON, "-c", "import orlith.module.rulebroker.rulebroker as r, orlith.module.sysledger as s;"
                "print(r.__file__); print(s.__file__)", env=env).split()
    assert where == [str(prefix / python_dir / name) for name in EXTENSIONS]


@pytest.mark.parametrize("script, errors", [(SCRIPT, expected_errors()), (first_example(), set())],
                         ids=["deliberate-errors", "readme-example"])
def test_mypy_finds_the_stubs_in_the_build_tree_through_mypypath(build_dir, tmp_path, script, errors):
    found, output = mypy(tmp_path, script, env={"MYPYPATH": str(build_dir / "python")})

    assert found == errors, output


def test_mypy_finds_the_stubs_of_an_install_among_the_site_packages(build_dir, tmp_path):
    # As Debian's /usr/bin/python3 has /usr/lib/python3/dist-packages: no
    # flag, no MYPYPATH (mypy refuses a folder of site-packages there).
    run("cmake", "-U", "ORLITH_INSTALL_PYTHONDIR", str(build_dir))
    run("cmake", "--install", str(build_dir), "--prefix", str(tmp_path / "root" / "usr"))
    python = host_python(tmp_path / "root")
    (tmp_path / "check").mkdir()

    found, output = mypy(tmp_path / "check", SCRIPT, "--python-executable", python)

    assert found == expected_errors(), output
