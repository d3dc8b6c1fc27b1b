"""pytest walks past folders that match its `norecursedirs` patterns (by
default `build`, `dist`, `venv`, dot folders, ...), so a test file in such a
folder is never collected and never fails. A static look at the folders,
not at what a run collected, so that -k, -m and path arguments change nothing."""

import fnmatch
import os

from support.project import ROOT
SUITES = ("tests", "checks")


def python_folders():
    for suite in SUITES:
        for folder, subfolders, names in os.walk(os.path.join(ROOT, suite)):
            subfolders[:] = [d for d in subfolders if d != "__pycache__"]
            if any(name.endswith(".py") for name in names):
                yield os.path.relpath(folder, ROOT)


def test_no_test_folder_is_one_pytest_skips(pytestconfig):
    patterns = pytestconfig.getini("norecursedirs")
    skipped = {folder: pattern
               for folder in python_folders()
               for part in folder.split(os.sep)[1:]
               for pattern in patterns if fnmatch.fnmatch(part, pattern)}
    assert skipped == {}, "pytest never collects these folders (folder: pattern)"
