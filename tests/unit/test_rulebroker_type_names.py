"""The selection methods' TypeError names the argument's class even when the
class's metaclass lies about the class's names."""

import pytest


class LyingMeta(type):
    def __getattribute__(cls, name):
        lies = type.__getattribute__(cls, "lies")
        if name in lies:
            return lies[name]
        return super().__getattribute__(name)


def lying_class(**lies):
    return LyingMeta("Liar", (), {"lies": lies, "__module__": "orlith.tests"})


SELECT_OBJECT = ["bus_name", "object_path", "method", "interface", "alternative_bus_name",
                 "alternative_object_path", "alternative_method", "alternative_interface"]


@pytest.mark.parametrize("lies", [
    {"__qualname__": 42},
    {"__qualname__": b"Liar"},
    {"__qualname__": None, "__module__": "builtins"},
    {"__module__": 7},
    {"__name__": 42},
], ids=["int-qualname", "bytes-qualname", "none-qualname-builtins", "int-module", "int-name"])
@pytest.mark.parametrize("position", [0, 7], ids=["first", "last"])
def test_lying_class_name_gives_the_real_name(fake, broker, lies, position):
    arguments = ["org.orlith.Cached"] * 8
    arguments[position] = lying_class(**lies)()
    broker.cache.add("org.orlith.Cached")

    with pytest.raises(TypeError) as raised:
        broker.select_object(*arguments)

    assert str(raised.value) == ("Argument '%s' has incorrect type (expected str, got Liar)"
                                 % SELECT_OBJECT[position])
    assert fake.calls == []
