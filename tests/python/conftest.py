"""Shared pytest fixtures: the reference simulator and the other servers of tests/support/servers
started on loopback for one test, and a running session of the plugin against the simulator.
The simulator package comes from the build's Python folder (PYTHONPATH=build/lib), where the
build links it."""

import json
import pathlib
import subprocess
import sys

import pytest

try:
    from simulator.simtools import (PLANT_MODEL, SIMULATOR, START_TIMEOUT,  # noqa: F401
                                    STOP_TIMEOUT, Simulator, author_stage, read_listening_line,
                                    stop_process)
except ImportError as error:
    raise ImportError("the simulator package is not on the import path: build first, then run "
                      "with PYTHONPATH=build/lib (the build links tools/simulator there)") from error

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


# --- a running session --------------------------------------------------------------------------

PLANT_SCENE = "/Scenes/Plant.usd"  # what prepare answers with the bundled plant model


@pytest.fixture(scope="module")
def iface():
    """The plugin's one interface object, as the application's extension acquires it."""
    import _quorvel_connector_lib as connector_lib
    return connector_lib.acquire_bound_interface()


@pytest.fixture
def stage(iface):
    """A fresh stage with the plant's static prims, as the application's stage holds them before a
    session; the session on it is stopped at the end."""
    import embedded_stage as es
    stage_id = es.create_stage()
    author_stage(es, stage_id, json.loads(PLANT_MODEL.read_text())["stage"])
    yield stage_id
    iface.stop()
    es.erase_stage(stage_id)


@pytest.fixture
def session_factory(iface, stage, simulator_factory):
    """Returns start(*simulator_args) -> Simulator: the reference simulator with the bundled plant
    on loopback, and a session of the plugin against it prepared and started on the test's stage.
    The session stops, and the simulator with it, when the test ends."""

    def start(*extra_args):
        simulator = simulator_factory(*extra_args)
        assert iface.prepare(simulator.host, simulator.port, simulator.password) == PLANT_SCENE
        iface.start(stage)
        return simulator

    return start
