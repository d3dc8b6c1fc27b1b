"""Debian's mypy on a script that uses both modules, right and wrong, as an
agent developer's code would: it must find the stubs and report exactly the
deliberate errors, each on its line with its code. A run that finds no stubs
reports the imports instead (and every name as Any, so no other error), which
the comparison catches.
"""

import os
import re
import subprocess

MYPY = "/usr/bin/mypy"

# Each deliberate error is marked by its code at the end of its line.
SCRIPT = '''\
from orlith.module.rulebroker.rulebroker import PolicyBus, Rulebroker
from orlith.module.sysledger import Sysledger, get_readable_distro, get_upgrade_version

broker = Rulebroker()
NAME, PATH, IFACE = "org.orlith.demo.Policy", "/org/orlith/Sample", "org.orlith.Sample"
reply = broker.invoke(NAME, PATH, "Echo", IFACE, "hi", is_session_bus=True)
name, path, method, iface = broker.select_object(NAME, PATH, "Echo", IFACE, NAME, PATH, "Echo", IFACE)
chosen = broker.select_object_and_parameters(NAME, PATH, "Join", IFACE, ["a"], None, None, None, None, None)
proxies: PolicyBus = broker.rules[NAME]
text: str = Sysledger().get_hostname() + get_readable_distro() + get_upgrade_version()
broker.cache.clear()

broker.invoke(NAME, PATH, "Echo", IFACE)  # call-arg
broker.invoke_multi_parameters(NAME, PATH, "Join", IFACE, ["a", "b", "c"], echo="no")  # arg-type
broker.select_object(b"org.x", PATH, "Echo", IFACE, NAME, PATH, "Echo", IFACE)  # arg-type
broker.select_object_and_parameters(NAME, PATH, "Join", IFACE, ("a",), NAME, PATH, "Join", IFACE, None)  # arg-type
broker.get_status(NAME, PATH)  # call-arg
broker.no_such_method()  # attr-defined
size: int = name  # assignment
parameters: str = chosen[4]  # assignment
hostname: bytes = Sysledger().get_hostname()  # assignment
get_readable_distro("v101")  # call-arg
'''

ERROR = re.compile(r"^(?P<file>[^:]+):(?P<line>\d+): error: (?P<text>.*?)  \[(?P<code>[a-z-]+)\]$")


def expected_errors(script=SCRIPT):
    """{(line, code)} of the lines marked with a code."""
    found = set()
    for number, line in enumerate(script.splitlines(), 1):
        marked = re.search(r"  # ([a-z-]+)$", line)
        if marked:
            found.add((number, marked.group(1)))
    return found


def mypy(folder, script, *options, env=None):
    """Runs Debian's mypy on ``script`` written into ``folder`` (its cwd too,
    so nothing of the checkout is on its path); returns ({(line, code)} of
    the errors, the whole output)."""
    assert os.path.exists(MYPY), "%s is missing: the scripts of ./run install Debian's mypy" % MYPY
    path = os.path.join(str(folder), "agent.py")
    with open(path, "w") as f:
        f.write(script)
    clean = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MYPYPATH")}
    result = subprocess.run([MYPY, "--show-error-codes", "--no-error-summary", "--no-color-output",
                             "--cache-dir", os.path.join(str(folder), ".mypy_cache"), *options, "agent.py"],
                            cwd=str(folder), env=dict(clean, **(env or {})), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, universal_newlines=True, timeout=300)
    errors = set()
    for line in result.stdout.splitlines():
        match = ERROR.match(line)
        if match:
            errors.add((int(match.group("line")), match.group("code")))
    assert result.returncode == (1 if errors else 0), result.stdout
    return errors, result.stdout


def host_python(root):
    """An interpreter whose site-packages include ROOT/usr/lib/python3/dist-packages,
    where the package puts the modules, as Debian's /usr/bin/python3 has
    /usr/lib/python3/dist-packages: a venv of it at ROOT/usr, so that mypy's
    own search of an interpreter's site-packages is what finds the stubs."""
    prefix = os.path.join(str(root), "usr")
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--without-pip", prefix], check=True)
    python = os.path.join(prefix, "bin", "python3")
    site = subprocess.run([python, "-c", "import site; print('\\n'.join(site.getsitepackages()))"],
                          check=True, stdout=subprocess.PIPE, universal_newlines=True).stdout.split()
    assert os.path.join(prefix, "lib", "python3", "dist-packages") in site, site
    return python
