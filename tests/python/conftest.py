"""Shared pytest fixtures: the reference simulator, and the other servers of tests/support/servers,
started on loopback for one test. The simulator package comes from the build's Python folder
(PYTHONPATH=build/lib), where the build links it."""

import pathlib
import subprocess
import sys

import pytest

from simulator.simtools import (PLANT_MODEL, SIMULATOR, START_TIMEOUT, STOP_TIMEOUT,  # noqa: F401
                                Simulator, read_listening_line, stop_process)

SERVERS = pathlib.Path(__file__).resolve().parents[1] / "support" / "servers"


@pytest.fixture
def simulator_factory(tmp_path):
    """Returns start(*extra_args, password="secret", model=None) -> Simulator.

    Every simulator gets its own request log and stderr file in the test's tmp_path, and is
    stopped when the test ends.
    """
    started = []

    def start(*extra_args, password="secret", model=None):
        simulator = Simulator(tmp_path, *extra_args, password=password, model=model,
                              name=f"simulator{len(started)}")
        started.append(simulator)
        return simulator

    yield start
    for simulator in started:
        simulator.stop()


@pytest.fixture
def server_factory(tmp_path):
    """Returns start(script, *args) -> port: a server of tests/support/servers on 127.0.0.1, its
    stderr in the test's tmp_path, stopped when the test ends."""
    started = []

    def start(script, *args):
        stderr_path = tmp_path / f"{pathlib.Path(script).stem}{len(started)}-stderr.log"
        with open(stderr_path, "wb") as stderr:
            process = subprocess.Popen([sys.executable, str(SERVERS / script), *map(str, args)],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=stderr)
        started.append(process)
        line = read_listening_line(process, START_TIMEOUT)
        if line is None or not line.startswith("listening on 127.0.0.1:"):
            pytest.fail(f"{script} did not start: {line!r} "
                        + stderr_path.read_text(errors="replace"))
        return int(line.rpartition(":")[2])

    yield start
    for process in started:
        stop_process(process, STOP_TIMEOUT)
