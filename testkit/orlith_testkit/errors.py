"""What goes wrong, in the kit's words and in the binding's.

- KitError: the kit used in a way that cannot work, or a program it needs
  missing; raised at once, saying what to do instead.
- binding_exception(): the binding's own error class (dbus.exceptions
  .DBusException), where the binding can be imported; else a class of the
  same interface, so that the fake binding serves interpreters without it.
- DBusError(name, message): an error reply as a test declares it, the same
  for both levels: the fake binding raises it as a DBusException with that
  D-Bus error name, a declared service replies with it.
"""


class KitError(Exception):
    """A misuse of the kit, or a missing program (with its Debian package)."""


class _MirroredDBusException(Exception):
    """The binding's DBusException as it behaves, for an interpreter without
    the binding: ``name=`` is the D-Bus error name, which str() puts before
    the message."""

    _dbus_error_name = None

    def __init__(self, *args, **kwargs):
        name = kwargs.pop("name", None)
        if kwargs:
            raise TypeError("DBusException does not take keyword arguments: %s" % ", ".join(kwargs))
        if name is not None or self._dbus_error_name is None:
            self._dbus_error_name = name
        super().__init__(*args)

    def __str__(self):
        text = super().__str__()
        return text if self._dbus_error_name is None else "%s: %s" % (self._dbus_error_name, text)

    def get_dbus_message(self):
        return str(self.args) if len(self.args) > 1 else "".join(self.args)

    def get_dbus_name(self):
        return self._dbus_error_name


def binding_exception():
    """The binding's dbus.exceptions.DBusException where the binding can be
    imported (its C part is built per interpreter version); else a class of
    the same interface. Asked only when needed: the plugin imports no
    binding of its own accord."""
    try:
        from dbus.exceptions import DBusException
    except ImportError:
        return _MirroredDBusException
    return DBusException


STANDARD_PREFIX = "org.freedesktop.DBus.Error."

# What the bus daemon and the binding say for the standard errors a caller
# meets most; {bus_name}, {path} and {member} are the call's.
STANDARD_MESSAGES = {
    "NoReply": "Did not receive a reply. Possible causes include: the remote application did not send a "
               "reply, the message bus security policy blocked the reply, the reply timeout expired, or "
               "the network connection was broken.",
    "ServiceUnknown": "The name {bus_name} was not provided by any .service files",
    "AccessDenied": "Rejected send message: {member} on {path} of {bus_name} is not allowed",
    "UnknownMethod": "Method \"{member}\" doesn't exist",
    "UnknownObject": "No such object path '{path}'",
    "Disconnected": "Connection is closed",
}


class DBusError:
    """An error reply: ``name`` is a D-Bus error name, or the last part of a
    standard one ("NoReply" for org.freedesktop.DBus.Error.NoReply);
    ``message`` may name the call's {bus_name}, {path} and {member}, and
    defaults to what the daemon says for a standard error."""

    def __init__(self, name, message=None):
        if "." not in name:
            if name not in STANDARD_MESSAGES:
                raise KitError("DBusError(%r): a short name is one of %s; else give the whole "
                               "error name" % (name, ", ".join(sorted(STANDARD_MESSAGES))))
            message = STANDARD_MESSAGES[name] if message is None else message
            name = STANDARD_PREFIX + name
        self.name = name
        self.message = name.rsplit(".", 1)[-1] if message is None else message

    def text(self, bus_name="", path="", member=""):
        return self.message.format(bus_name=bus_name, path=path, member=member)

    def exception(self, bus_name="", path="", member=""):
        """A new DBusException of the binding for one call: a new one each
        time, so that no traceback piles up on a shared object."""
        return binding_exception()(self.text(bus_name, path, member), name=self.name)

    def __repr__(self):
        return "DBusError(%r, %r)" % (self.name, self.message)
