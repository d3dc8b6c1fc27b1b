"""What the bus tests share besides the test kit's fixtures: the real-bus Rulebroker."""

from support.fixtures import broker  # noqa: F401 (fixture)
