"""The package is a native one: its version is the project's, unchanged."""

from support.project import changelog_version, cmake_version


def test_changelog_has_the_version_of_the_build_system():
    assert changelog_version() == cmake_version()
