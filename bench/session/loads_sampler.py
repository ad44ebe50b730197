#!/usr/bin/env python3
"""The session benchmarks' baseline: Python's json.loads of a 10,000-element synthetic frame,
sampled in a process of its own every 0.25 s over the same window as the session it is set
beside, so that it sees the same machine (shared cores change speed from one minute to the
next; samples taken before and after a session do not follow that).

    sampler = LoadsSampler(); ...session...; times = sampler.stop()   # CPU seconds per loads

Run as a script it is the sampling process: it prints READY, samples until its standard input
closes, then prints the CPU times as one JSON list.
"""

import json
import os
import select
import subprocess
import sys
import time
import types

BASELINE_ELEMENTS = 10000
PERIOD = 0.25


class LoadsSampler:
    """The sampling process, started at once; stop() ends it and returns its samples."""

    def __init__(self, elements=BASELINE_ELEMENTS):
        self._process = subprocess.Popen([sys.executable, __file__, str(elements)],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self._process.stdout.readline()
        if line.strip() != "READY":
            self._process.kill()
            raise RuntimeError(f"the json.loads sampler did not start: {line!r}")

    def stop(self):
        out, _ = self._process.communicate(input="", timeout=120)
        times = json.loads(out)
        if not times:
            raise RuntimeError("the json.loads sampler took no sample")
        return times


def main():
    from simulator.sim_model import SyntheticModel

    document = SyntheticModel(int(sys.argv[1])).frame(1, True, 0.0, types.SimpleNamespace())
    print("READY", flush=True)
    times = []
    next_sample = time.monotonic()
    while True:
        wait = max(0.0, next_sample - time.monotonic())
        if select.select([sys.stdin], [], [], wait)[0] and not os.read(sys.stdin.fileno(), 1):
            break
        began = time.thread_time()
        json.loads(document)
        times.append(time.thread_time() - began)
        next_sample += PERIOD
    print(json.dumps(times), flush=True)


if __name__ == "__main__":
    main()
