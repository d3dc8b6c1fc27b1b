"""The real-bus Rulebroker that the rulebroker bus tests share."""

from support.fixtures import broker  # noqa: F401 (fixture)
