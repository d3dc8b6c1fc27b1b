"""The unit level: no bus, the modules' real code on a recording fake binding.

    fake_dbus  FakeDbus: the binding's call shapes, scripted replies, recorded calls
    loading    new module objects of a module (standard library only)
    fresh      the fake in sys.modules for one test, fresh module objects on it,
               and nothing of either left afterwards
"""
