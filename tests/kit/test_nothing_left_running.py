"""Everything the kit's fixtures start is stopped by their teardown, after a
failure and after an interrupt (Ctrl-C) alike: none of it is alive when the
run ends (its last hook looks); and a kill of the test process leaves
nothing either, since every process dies with it (the run's processes carry
a marker, support/runs.py)."""

import json
import signal
import textwrap
import time

import pytest

from support.inner import FALLBACK, PLUGIN, InnerRun
from support.runs import end_marked, left_behind

pytestmark = pytest.mark.bus

STARTS_EVERYTHING = """\
    import json
    import os
    import time

    from orlith_testkit import Member


    def test_starts_everything(orlith_buses, orlith_service, orlith_responder, orlith_hostnamed):
        one = orlith_service("org.orlith.kit.Left", Member("Get", "", "s", "x"))
        two = orlith_service("org.orlith.kit.LeftToo", bus="session")
        two.freeze()
        started = [bus.pid for bus in orlith_buses] + [p.pid for p in (one, two, orlith_responder, orlith_hostnamed)]
        with open("started", "w") as f:
            json.dump(started, f)
        if os.environ["HOW"] == "fail":
            assert False, "failing on purpose"
        time.sleep(120)
    """


# The run's last hook: which of the started processes are still alive.
LAST_LOOK = """\
    import json

    from orlith_testkit.bus.processes import alive


    def pytest_unconfigure(config):
        with open("started") as f:
            started = json.load(f)
        with open("alive-at-the-end", "w") as f:
            json.dump([pid for pid in started if alive(pid)], f)
    """


@pytest.fixture
def inner(tmp_path):
    (tmp_path / "conftest.py").write_text(textwrap.dedent(LAST_LOOK))
    runs = []

    def make(how):
        runs.append(InnerRun(tmp_path, {"test_starts.py": STARTS_EVERYTHING}, *PLUGIN, *FALLBACK, env={"HOW": how}))
        return runs[-1].start()

    yield make
    for run in runs:
        run.end()
        end_marked(run.mark)


def wait_for(path, run, timeout=60):
    deadline = time.monotonic() + timeout
    while not path.exists():
        assert run.process.poll() is None and time.monotonic() < deadline, run.finish()[1]
        time.sleep(0.05)


@pytest.mark.parametrize("how, status, told", [
    ("fail", 1, "failing on purpose"),
    ("ctrl-c", 2, "KeyboardInterrupt"),
    ("kill", -signal.SIGKILL, None),
], ids=["failing", "interrupted", "killed"])
def test_nothing_is_left_running(inner, tmp_path, how, status, told):
    run = inner(how)
    if how != "fail":
        wait_for(tmp_path / "started", run)
        assert len(left_behind(run.mark, grace=0)) >= 6  # all of them, carrying the marker
        run.process.send_signal(signal.SIGINT if how == "ctrl-c" else signal.SIGKILL)

    code, out = run.finish()

    assert code == status, out
    if told:
        assert told in out
    assert len(json.loads((tmp_path / "started").read_text())) == 6
    if how != "kill":
        assert json.loads((tmp_path / "alive-at-the-end").read_text()) == []
    assert left_behind(run.mark) == []
