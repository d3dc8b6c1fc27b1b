"""Texts of errors and records made comparable across objects."""

import re

ADDRESS = re.compile(r" at 0x[0-9a-f]+")


def masked(text, mask=" at 0x..."):
    """text with each object address (" at 0x7f...") replaced by mask, as
    texts naming different objects of the same kind differ only there."""
    return ADDRESS.sub(mask, text)
