"""Shared pytest fixtures: the reference simulator started on loopback for one test."""

import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "simulator"))
from simtools import PLANT_MODEL, SIMULATOR, Simulator  # noqa: E402,F401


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
