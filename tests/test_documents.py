"""The README and the maintainers' guide (docs/) hold together: every link
points at a file of the checkout and, with a #fragment, at a heading of
that document, as a Markdown viewer makes its anchors; and every page of
docs/ is listed in its index."""

import glob
import os
import re

import pytest

from support import readme
from support.project import ROOT

DOCUMENTS = ["README.md"] + sorted(os.path.relpath(path, ROOT) for path in glob.glob(os.path.join(ROOT, "docs", "*.md")))
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def prose(document):
    """The document without its fenced blocks and inline code."""
    kept, fenced = [], False
    for line in readme.text(document).split("\n"):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced:
            kept.append(re.sub(r"`[^`]*`", "", line))
    return "\n".join(kept)


def anchor(title):
    """The anchor of a heading: lower case, punctuation dropped but - and _,
    blanks made hyphens."""
    return re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")


def anchors(document):
    return {anchor(title) for _, _, title in readme.headings(readme.text(document))}


@pytest.mark.parametrize("document", DOCUMENTS)
def test_every_link_reaches_a_file_and_a_heading(document):
    broken = []
    for target in LINK.findall(prose(document)):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, fragment = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(document), path)) if path else document
        if not os.path.exists(os.path.join(ROOT, linked)):
            broken.append((target, "no such file"))
        elif fragment and fragment not in anchors(linked):
            broken.append((target, "no such heading in %s" % linked))
    assert broken == []


def test_the_guides_index_lists_every_page():
    listed = set(LINK.findall(prose("docs/README.md")))
    pages = {os.path.basename(document) for document in DOCUMENTS if document.startswith("docs/")}
    assert pages - {"README.md"} <= listed
