"""Stand-in for the agent's ``orlith.lib.singleton``.

``Singleton(cls)`` returns a wrapper: calling it with no arguments gives one
shared instance of ``cls``, made by ``cls()`` on the first call.  Tests call
``reset()`` to get a fresh instance on the next call.
"""

import functools
import threading


class _SingletonWrapper:
    def __init__(self, cls):
        self.__wrapped__ = cls
        self._lock = threading.Lock()
        self._instance = None
        functools.update_wrapper(self, cls, updated=())

    def __call__(self):
        # Double-checked so that the common path takes no lock, and two first
        # callers on different threads still construct only one instance.
        instance = self._instance
        if instance is None:
            with self._lock:
                instance = self._instance
                if instance is None:
                    instance = self.__wrapped__()
                    self._instance = instance
        return instance

    def reset(self):
        with self._lock:
            self._instance = None

    def __repr__(self):
        return "<Singleton of %s.%s>" % (self.__wrapped__.__module__,
                                        self.__wrapped__.__qualname__)


def Singleton(cls):
    return _SingletonWrapper(cls)
