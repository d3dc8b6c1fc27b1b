"""The leak check's paths (checks/refleak_paths.py) are written by hand,
since each needs its own arguments and outcome; this holds them to the
specified surface, so that a method added there is not left unmeasured.

A path is named after what it calls: "Class()" for a constructor,
"Class.method" for a method of a class the module exports as it is, and
the bare name for a method of the module's Singleton-bound class or for a
module function; what follows a space or a comma says which path it is."""

import os
import re

import pytest

from support.installed import LABELLED
from support.loading import load_fresh
from support.project import ROOT
from support.surface import RULEBROKER_METHODS, SYSLEDGER_FUNCTIONS


@pytest.fixture
def refleak_paths(monkeypatch):
    monkeypatch.syspath_prepend(os.path.join(ROOT, "checks"))
    import refleak_paths
    return refleak_paths


def expected_name(module, cls, method):
    if method == "__init__":
        return "%s()" % cls
    if cls is None or hasattr(getattr(module, cls), "__wrapped__"):
        return method
    return "%s.%s" % (cls, method)


def surface(label):
    if label == "rulebroker":
        return [(cls, method) for cls, method, *_ in RULEBROKER_METHODS]
    return [(None if where == "module" else qualname.split(".")[0], name)
            for where, name, qualname, _ in SYSLEDGER_FUNCTIONS]


@pytest.mark.parametrize("label, name", LABELLED)
def test_every_specified_method_has_a_path_in_the_leak_check(refleak_paths, fake, label, name):
    module = load_fresh(name)
    paths = getattr(refleak_paths, "%s_paths" % label)(module, fake)
    named = {re.split("[, ]", path_name)[0] for path_name, _ in paths}
    missing = [expected_name(module, cls, method) for cls, method in surface(label)
               if expected_name(module, cls, method) not in named]
    assert missing == []
