"""The binary package as a host receives it, the .deb that ORLITH_DEB names
(./run test-package sets it): exactly the module files of an install and
Debian's documentation, control fields that fit its binaries, the debug
information moved into its -dbgsym package, and type stubs that Debian's mypy
finds where the package puts them."""

import os
import re
import subprocess

import pytest

from orlith_testkit.bus.environment import child_environment
from support.installed import EXTENSIONS, MODULE_FILES
from support.project import ROOT, cmake_version
from support.typecheck import SCRIPT, expected_errors, host_python, mypy

DEB = os.environ.get("ORLITH_DEB", "")
if not DEB:
    pytest.skip("ORLITH_DEB names no package (./run test-package sets it)", allow_module_level=True)

PACKAGE = "python3-orlith-modules"
PYTHON_DIR = "usr/lib/python3/dist-packages"
DOC_DIR = "usr/share/doc/" + PACKAGE
# The machine readelf names for the binaries of each Debian architecture.
MACHINES = {"amd64": "Advanced Micro Devices X86-64", "armhf": "ARM"}


def output(*argv):
    return subprocess.run(argv, check=True, stdout=subprocess.PIPE, universal_newlines=True,
                          env=child_environment()).stdout


def field(deb, name):
    return output("dpkg-deb", "--field", deb, name).strip()


def entries(deb):
    """path -> kind ("d", "-", "l") of every entry of the package's files."""
    listing = {}
    for line in output("dpkg-deb", "--contents", deb).splitlines():
        mode, _owner, _size, _date, _time, path = line.split(None, 5)
        listing[os.path.normpath(path.split(" -> ")[0])] = mode[0]
    return listing


def folders_of(paths):
    """Every folder above the paths, up to the root (".")."""
    found = set()
    for path in paths:
        while path != ".":
            path = os.path.dirname(path) or "."
            found.add(path)
    return found


def unpack(deb, root):
    output("dpkg-deb", "--extract", deb, str(root))
    return root


def section_names(elf):
    return set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", output("readelf", "-S", "-W", str(elf)), re.M))


def test_holds_the_installed_modules_and_debians_documentation_only():
    listing = entries(DEB)
    files = {path for path, kind in listing.items() if kind != "d"}
    expected = {os.path.join(PYTHON_DIR, name) for name in MODULE_FILES} | \
        {DOC_DIR + "/copyright", DOC_DIR + "/changelog.gz"}

    assert files == expected
    # No folder beyond those of the files, such as an empty one of the stand-ins.
    assert {path for path, kind in listing.items() if kind == "d"} == folders_of(expected)


def test_control_fields_name_the_package_version_and_the_architecture_of_its_binaries(tmp_path):
    architecture = field(DEB, "Architecture")
    root = unpack(DEB, tmp_path)

    assert {name: field(DEB, name) for name in ("Package", "Version", "Section", "Priority")} == \
        {"Package": PACKAGE, "Version": cmake_version(), "Section": "python", "Priority": "optional"}
    assert architecture in MACHINES
    for name in EXTENSIONS:
        header = output("readelf", "-h", str(root / PYTHON_DIR / name))
        assert re.search(r"^\s*Machine:\s+%s$" % re.escape(MACHINES[architecture]), header, re.M), name


def test_has_no_maintainer_scripts(tmp_path):
    # ./run test-package --release puts the armhf package in and out of its
    # root with dpkg --root, where no armhf script could run.
    output("dpkg-deb", "--control", DEB, str(tmp_path / "control"))

    assert sorted(os.listdir(tmp_path / "control")) == ["control", "md5sums"]


def test_depends_on_the_c_library_python3_from_3_8_and_the_dbus_binding():
    depends = {}
    for relation in field(DEB, "Depends").split(","):
        name, _, version = relation.strip().partition(" ")
        depends[name] = version

    assert depends.keys() == {"libc6", "python3", "python3-dbus"}
    assert depends["python3"] == "(>= 3.8)"
    assert depends["python3-dbus"] == ""
    assert re.fullmatch(r"\(>= [0-9][0-9.]*\)", depends["libc6"])


def test_debug_information_is_stripped_into_the_dbgsym_package(tmp_path):
    dbgsym = os.path.join(os.path.dirname(DEB),
                          os.path.basename(DEB).replace(PACKAGE + "_", PACKAGE + "-dbgsym_", 1))
    assert os.path.isfile(dbgsym)
    modules = unpack(DEB, tmp_path / "package")
    debug = unpack(dbgsym, tmp_path / "dbgsym")

    for name in EXTENSIONS:
        module = modules / PYTHON_DIR / name
        build_id = re.search(r"Build ID: ([0-9a-f]+)", output("readelf", "-n", str(module))).group(1)
        assert ".debug_info" not in section_names(module), name
        debug_file = debug / "usr/lib/debug/.build-id" / build_id[:2] / (build_id[2:] + ".debug")
        assert ".debug_info" in section_names(debug_file), name


def test_mypy_finds_the_stubs_where_the_package_puts_them(tmp_path):
    # The package's /usr/lib/python3/dist-packages as a site-packages folder
    # of the interpreter mypy asks, as on a host with the package installed.
    root = unpack(DEB, tmp_path / "root")
    (tmp_path / "check").mkdir()

    found, output = mypy(tmp_path / "check", SCRIPT, "--python-executable", host_python(root))

    assert found == expected_errors(), output


# ---- the test kit's package, beside the modules' own (ORLITH_KIT_DEB)

KIT_DEB = os.environ.get("ORLITH_KIT_DEB", "")
KIT_PACKAGE = "python3-orlith-testkit"
KIT_DOC_DIR = "usr/share/doc/" + KIT_PACKAGE
needs_kit = pytest.mark.skipif(not KIT_DEB, reason="ORLITH_KIT_DEB names no package (./run test-package sets it)")


def kit_sources():
    """The kit's files as the checkout has them, below its folder."""
    listed = output("git", "-C", ROOT, "ls-files", "testkit/orlith_testkit").split()
    return {os.path.relpath(path, "testkit") for path in listed}


@needs_kit
def test_the_kit_holds_its_package_its_dist_info_and_the_readmes_example():
    files = {path for path, kind in entries(KIT_DEB).items() if kind != "d"}
    dist_info = "orlith_testkit-%s.dist-info" % cmake_version()
    # From Debian 13 on, dh_python3 names itself there as the installer.
    files.discard(os.path.join(PYTHON_DIR, dist_info, "INSTALLER"))

    assert files == {os.path.join(PYTHON_DIR, name) for name in kit_sources()} | {
        os.path.join(PYTHON_DIR, dist_info, name) for name in ("METADATA", "entry_points.txt")} | {
        KIT_DOC_DIR + "/copyright", KIT_DOC_DIR + "/changelog.gz", KIT_DOC_DIR + "/examples/test_policy_mode.py"}


@needs_kit
def test_the_kit_is_for_every_architecture_and_depends_on_what_it_starts():
    depends = {relation.strip().partition(" ")[0] for relation in field(KIT_DEB, "Depends").split(",")}

    assert (field(KIT_DEB, "Architecture"), field(KIT_DEB, "Version")) == ("all", cmake_version())
    assert depends == {"python3:any", "dbus-daemon", "python3-dbus", "python3-gi", "python3-orlith-modules",
                       "python3-pytest"}
    assert field(KIT_DEB, "Recommends") == "systemd"
    # The modules' package never brings the kit in.
    assert KIT_PACKAGE not in field(DEB, "Depends") + output("dpkg-deb", "--info", DEB)


@needs_kit
def test_the_kits_entry_point_is_its_plugin(tmp_path):
    found = subprocess.run(
        ["/usr/bin/python3", "-c", "import importlib.metadata as m, sys; d = m.distribution('orlith-testkit');"
         "print(d.version, [(e.group, e.name, e.value) for e in d.entry_points])"],
        env=child_environment(PYTHONPATH=str(unpack(KIT_DEB, tmp_path) / PYTHON_DIR)), check=True,
        stdout=subprocess.PIPE, universal_newlines=True).stdout.strip()

    assert found == "%s [('pytest11', 'orlith_testkit.plugin', 'orlith_testkit.plugin')]" % cmake_version()
