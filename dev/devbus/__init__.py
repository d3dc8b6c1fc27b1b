"""Private D-Bus daemons and the processes that serve on them, for the
tests, the checks, the benchmarks, the demo and the sandbox; never for a host.

    processes  children that die with us, their common base, a group stopped in reverse
    buses      PrivateBus, a system or session dbus-daemon of our own; both at once
    service    Service: a script that prints READY once it serves
    sample     SampleService: dev/services/sample_service.py
    responder  Responder: the stand-in policy responder (standins/responder/)
    hostnamed  Hostnamed: the real systemd-hostnamed on the private system bus,
               jailed as root (hostnamed_jail.sh), its setters refused by the bus
    stack      the whole set the demo and the sandbox run against, started into a group

Whoever imports it puts the folder above (dev/) on sys.path.
"""
