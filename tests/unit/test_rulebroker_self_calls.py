"""Calls that the methods make on self (and on a PolicyBus in rules) reach
whatever the interpreter's lookup would find, even though the module calls
its own C++ bodies directly while the lookup would find them."""

import pytest

from support.names import B, I, P
from support.recording import recording


def _on_class(broker, name, seen, answer):
    setattr(type(broker), name, recording(seen, answer))


def _on_instance(broker, name, seen, answer):
    setattr(broker, name, recording(seen, answer))


def _in_a_new_instance_dict(broker, name, seen, answer):
    broker.__dict__ = dict(vars(broker), **{name: recording(seen, answer)})


def _getattribute(broker, name, seen, answer):
    replacement = recording(seen, answer)

    def __getattribute__(self, attr):
        if attr == name:
            return replacement
        return object.__getattribute__(self, attr)
    type(broker).__getattribute__ = __getattribute__


@pytest.mark.parametrize("install", [_on_class, _on_instance, _in_a_new_instance_dict, _getattribute],
                         ids=["class-attribute", "instance-attribute", "new-instance-dict", "__getattribute__"])
@pytest.mark.parametrize("name, call, expected", [
    ("invoke", lambda b: b.get_status(B, P, I), (B, P, "GetStatus", I, None)),
    ("invoke", lambda b: b.try_invoke(B, P, "M", I, "x"), (B, P, "M", I, "x", False)),
    ("get_object", lambda b: b.invoke(B, P, "M", I, "x"), (B, P)),
    ("invoke_multi_parameters", lambda b: b.try_invoke_multi_parameters(B, P, "M", I, [1]),
     (B, P, "M", I, [1], False)),
], ids=["get_status>invoke", "try_invoke>invoke", "invoke>get_object", "try_multi>multi"])
def test_replaced_method_is_called(fake, broker, install, name, call, expected):
    class Answer:  # also serves as the proxy that a replaced get_object gives
        def M(self, *args, **kwargs):
            return "member reply"
    seen, answer = [], Answer()
    install(broker, name, seen, answer)

    result = call(broker)

    bound = (broker,) if install is _on_class else ()
    assert seen == [(bound + expected, {})]
    assert result == ("member reply" if name == "get_object" else answer)


def test_a_method_deleted_from_the_class_fails_as_the_lookup_does(broker):
    del type(broker).invoke
    with pytest.raises(AttributeError) as lookup:
        broker.invoke

    with pytest.raises(AttributeError) as raised:
        broker.get_status(B, P, I)
    assert str(raised.value) == str(lookup.value)


def test_subclass_method_is_called(rulebroker, fake):
    seen = []

    class Broker(rulebroker.Rulebroker.__wrapped__):
        def invoke(self, *args):
            seen.append(args)
            return super().invoke(*args)

    broker = Broker()
    assert broker.get_status(B, P, I) == ("reply", "GetStatus", (None,))
    assert seen == [(B, P, "GetStatus", I, None)]


def test_wrapper_in_rules_is_asked_as_found(fake, broker, rulebroker):
    # A PolicyBus whose get_object was replaced on the instance, and a foreign
    # object standing in rules: both are called as the lookup finds them.
    wrapper = rulebroker.PolicyBus(broker.system_bus, B)
    seen = []
    wrapper.get_object = recording(seen, "instance proxy")
    broker.rules[B] = wrapper

    class Foreign:
        def get_object(self, path):
            return "foreign proxy for " + path

    broker.rules["other"] = Foreign()

    assert broker.get_object(B, P) == "instance proxy"
    assert seen == [((P,), {})]
    assert broker.get_object("other", P) == "foreign proxy for " + P


def test_plain_method_objects_still_bind(broker):
    # The shortcut never leaks an unbound method to a caller.
    bound = broker.get_object
    assert bound.__self__ is broker
    assert type(broker).__dict__["get_object"].__get__(broker) == bound
