"""Starting and stopping the reference simulator as a child process.

Shared by the Python tests, the demo and the benchmarks, so that each waits for the listening
line and ends the process the same bounded way.
"""

import os
import pathlib
import selectors
import signal
import subprocess
import time

SIMULATOR = pathlib.Path(__file__).resolve().with_name("simulator.py")
LISTENING_PREFIX = "listening on 127.0.0.1:"


def read_listening_line(process, timeout):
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


def stop_process(process, timeout):
    """SIGTERM, then SIGKILL if it has not ended within timeout. Returns the exit code."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=timeout)
    if process.stdout is not None:
        process.stdout.close()
    return process.returncode
