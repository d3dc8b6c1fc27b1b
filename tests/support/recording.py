"""Stand-ins for a method of the invoker that record how they were called."""


def recording(seen, answer):
    """A plain function, so that it binds as a method does when put on a
    class: appends each call's (args, kwargs) to ``seen`` and returns
    ``answer``."""
    def replacement(*args, **kwargs):
        seen.append((args, kwargs))
        return answer
    return replacement
