"""Shared pytest fixtures: the reference simulator started on loopback for one test."""

import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "simulator"))
from launcher import LISTENING_PREFIX, SIMULATOR, read_listening_line, stop_process  # noqa: E402

PLANT_MODEL = ROOT / "tools" / "simulator" / "models" / "plant.json"
START_TIMEOUT = 30.0  # seconds; generous for --synthetic 10000 on a busy machine
STOP_TIMEOUT = 10.0


class Simulator:
    """A running reference simulator. `stop` is also called at the end of the test."""

    host = "127.0.0.1"

    def __init__(self, process, port, password, log_path, stderr_path):
        self.process = process
        self.port = port
        self.password = password
        self.log_path = log_path
        self.stderr_path = stderr_path

    def entries(self):
        """The request log so far: a list of (request line, [header lines])."""
        try:
            text = self.log_path.read_bytes().decode("utf-8", errors="replace")
        except FileNotFoundError:
            return []
        result, lines = [], []
        for line in text.split("\n"):
            if line:
                lines.append(line)
            elif lines:
                result.append((lines[0], lines[1:]))
                lines = []
        # Anything left without its closing empty line is an entry still being written.
        return result

    def targets(self):
        """The request targets of the log so far, in order."""
        targets = []
        for request_line, _ in self.entries():
            method, _, rest = request_line.partition(" ")
            target, _, _ = rest.rpartition(" ")
            targets.append(target)
        return targets

    def stderr_text(self):
        try:
            return self.stderr_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def stop(self):
        """SIGTERM, then SIGKILL if it has not ended within STOP_TIMEOUT. Returns the exit code."""
        return stop_process(self.process, STOP_TIMEOUT)


@pytest.fixture
def simulator_factory(tmp_path):
    """Returns start(*extra_args, password="secret", model=None) -> Simulator.

    Every simulator gets its own request log and stderr file in the test's tmp_path, and is
    stopped when the test ends.
    """
    started = []

    def start(*extra_args, password="secret", model=None):
        index = len(started)
        log_path = tmp_path / f"simulator{index}-requests.log"
        stderr_path = tmp_path / f"simulator{index}-stderr.log"
        command = [sys.executable, str(SIMULATOR), "--port", "0", "--password", password,
                   "--request-log", str(log_path)]
        if model is not None:
            command += ["--model", str(model)]
        command += [str(arg) for arg in extra_args]
        with open(stderr_path, "wb") as stderr:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=stderr, bufsize=0)
        simulator = Simulator(process, 0, password, log_path, stderr_path)
        started.append(simulator)
        line = read_listening_line(process, START_TIMEOUT)
        if line is None or not line.startswith(LISTENING_PREFIX):
            simulator.stop()
            raise RuntimeError(f"simulator did not start ({command}): first line {line!r}, "
                               f"stderr: {simulator.stderr_text()}")
        simulator.port = int(line[len(LISTENING_PREFIX):])
        return simulator

    yield start
    for simulator in started:
        simulator.stop()
