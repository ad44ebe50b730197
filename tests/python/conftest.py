"""Shared pytest fixtures: the reference simulator started on loopback for one test."""

import os
import pathlib
import selectors
import signal
import subprocess
import sys
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SIMULATOR = ROOT / "tools" / "simulator" / "simulator.py"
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
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=STOP_TIMEOUT)
        if self.process.stdout is not None:
            self.process.stdout.close()
        return self.process.returncode


def _read_listening_line(process, timeout):
    """The first stdout line, or None when the process ends or the time runs out first."""
    deadline = time.monotonic() + timeout
    data = b""
    with selectors.DefaultSelector() as selector:
        selector.register(process.stdout, selectors.EVENT_READ)
        while b"\n" not in data:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not selector.select(remaining):
                return None
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                return None
            data += chunk
    return data.split(b"\n", 1)[0].decode(errors="replace")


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
        line = _read_listening_line(process, START_TIMEOUT)
        prefix = "listening on 127.0.0.1:"
        if line is None or not line.startswith(prefix):
            simulator.stop()
            raise RuntimeError(f"simulator did not start ({command}): first line {line!r}, "
                               f"stderr: {simulator.stderr_text()}")
        simulator.port = int(line[len(prefix):])
        return simulator

    yield start
    for simulator in started:
        simulator.stop()
