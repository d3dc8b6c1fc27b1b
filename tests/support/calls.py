"""How the invoker's calls to the remote object of the unit tests (B, P, M,
I) show: the tags its records name the call by, and the options it passes
the member."""

from support.names import B, I, M, P

TAGS = "b:%s, p:%s, m:%s, i:%s" % (B, P, M, I)


def assert_options(kwargs, interface, timeout):
    assert list(kwargs.items()) == [("dbus_interface", interface), ("timeout", timeout)]
    assert type(kwargs["timeout"]) is type(timeout)
