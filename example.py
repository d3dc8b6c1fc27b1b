from orlith.module.rulebroker.rulebroker import Rulebroker
from orlith.module.sysledger import Sysledger, get_readable_distro, get_upgrade_version

broker = Rulebroker()  # through the agent's Singleton: one shared invoker
NAME, PATH, IFACE = "org.orlith.demo.Policy", "/org/orlith/Sample", "org.orlith.Sample"
print(repr(broker.set_status(NAME, PATH, IFACE, "enforcing")))                  # SetStatus("enforcing")
print(repr(broker.get_status(NAME, PATH, IFACE)))                               # GetStatus(None), sent as false
print(repr(broker.invoke_multi_parameters(NAME, PATH, "Join", IFACE, ["a", "b", "c"])))  # Join("a", "b", "c")
print(repr(broker.invoke("org.orlith.demo.Desktop", PATH, "Echo", IFACE, "hi", is_session_bus=True)))
print(broker.try_invoke("org.orlith.demo.Absent", PATH, "Echo", IFACE, "hi"))  # -1, and the error logged
print(Sysledger().get_hostname(), get_readable_distro(), get_upgrade_version())
