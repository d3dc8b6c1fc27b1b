"""Stand-in for the agent's ``orlith.lib.deployment``: only the shared
configuration object, whose ``configobj`` is a plain dict."""

from orlith.lib.singleton import Singleton


@Singleton
class ConfigurationSingleton:
    def __init__(self):
        self.configobj = {}
