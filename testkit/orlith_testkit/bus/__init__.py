"""Private D-Bus daemons and the processes that serve on them, for tests,
checks, benchmarks, the demo and the sandbox; never for a host.

    processes    children that die with us, their common base, a group stopped in reverse
    environment  the pass list of variables every child gets
    buses        PrivateBus, a system or session dbus-daemon of our own; both at once
    service      Service: a script that prints READY once it serves
    declared     DeclaredService and Member: a service whose members a test declares,
                 beside the sample's own (services/declared_service.py)
    responder    Responder: the stand-in policy responder (services/policy_responder.py)
    hostnamed    Hostnamed: the real systemd-hostnamed on the private system bus,
                 jailed as root (hostnamed_jail.sh), its setters refused by the bus
    stack        the whole set the demo and the sandbox run against, started into a group
"""
