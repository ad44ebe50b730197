#!/usr/bin/env python3
"""Turnover benchmark: how long the application thread is held when a whole population leaves
and a new one comes. The reference simulator serves N pooled elements at 30 frames a second and
every 6 s retires them all for 1 s, then brings a new generation; the connector draws through
the Python module at 60 draw_frame calls a second, as an application drives it.

    PYTHONPATH=build/lib /usr/bin/python3 bench/session/churn_bench.py [--seconds 20]
        [--elements 10000 20000] [--full-frames both|no|yes]

Figures: the longest draw_frame call, start (the pool made), frames drawn against frames
offered, and CPU per drawn frame, each beside json.loads of the same frame shape sampled in a
process of its own over the same window. Each scenario runs in its own process.
"""

import argparse
import json
import os
import statistics
import sys
import tempfile
import time

from loads_sampler import BASELINE_ELEMENTS, LoadsSampler
from session_bench import PASSWORD, UPDATE_RATE, PoolColor, Simulator, connector_key, fetch, \
    frame_answers, scenario_figures, wait_for_update

PERIOD, GAP = 6.0, 1.0
DRAW_TARGET_MS = 100.0
START_TARGET_S = 0.5
DRAWN_TARGET = 0.9
WATCHED = 64  # pool prims spread over the pool, any active one of them shows a drawn frame
ELEMENTS_BODY = 1000  # a frame body this long carries elements; the gap's frames are shorter


def run_scenario(elements, fps, seconds, full_frames):
    import _quorvel_connector_lib as connector_lib
    import embedded_stage as es

    figures = {"elements": elements, "full_frames": full_frames}
    options = ["--synthetic", elements, "--fps", fps, "--turnover", f"{PERIOD:g}:{GAP:g}", "--verbose"]
    with tempfile.TemporaryDirectory(prefix="quorvel-churn-") as workdir:
        with Simulator(workdir, *options, *(["--full-frames"] if full_frames else []),
                       password=PASSWORD, timeout=120.0) as simulator:
            own_key = fetch(simulator, f"/connect?version=2&password={PASSWORD}")[3:].decode()
            sampler = LoadsSampler()
            iface = connector_lib.acquire_bound_interface()
            if not iface.prepare("127.0.0.1", simulator.port, PASSWORD):
                raise RuntimeError("prepare failed")
            stage = es.create_stage()
            es.define_prim(stage, "/World", "Xform")
            es.define_prim(stage, "/cube", "Cube")
            es.set_attribute(stage, "/World", "qv:state", "int", 0)
            es.set_attribute(stage, "/World", "qv:speed", "float", 0.0)
            pool_color = PoolColor(es, stage, elements)
            began = time.perf_counter()
            iface.start(stage)
            figures["start_s"] = time.perf_counter() - began
            pool_color.update(force=True)
            pool = sorted(pool_color.seen)
            figures["pool_prims"] = len(pool)
            watched = pool[::max(1, len(pool) // WATCHED)]

            cpu_began = os.times()
            figures.update(draw(iface, es, stage, seconds, watched, pool_color))
            cpu_ended = os.times()
            figures["process_cpu_s"] = ((cpu_ended.user + cpu_ended.system) -
                                        (cpu_began.user + cpu_began.system))
            answers = frame_answers(simulator, connector_key(simulator, own_key))
            figures["frames_offered"] = sum(1 for size in answers if size > ELEMENTS_BODY)
            iface.stop()
            es.erase_stage(stage)
            connector_lib.release_bound_interface(iface)
            figures["json_loads_ms"] = [t * 1000 for t in sampler.stop()]
    return figures


def draw(iface, es, stage, seconds, watched, pool_color):
    """draw_frame at 60 a second; a frame is drawn when an active watched prim moved."""
    period = 1.0 / UPDATE_RATE
    call_ms = []
    drawn = 0
    current = None
    last_matrix = None
    began = time.monotonic()
    next_update = began
    while time.monotonic() - began < seconds:
        started = time.perf_counter()
        iface.draw_frame()
        call_ms.append((time.perf_counter() - started) * 1000)
        pool_color.update()
        if current is None or not es.is_active(stage, current):
            current = next((p for p in watched if es.is_active(stage, p)), None)
            last_matrix = None
        if current is not None:
            matrix = es.world_matrix(stage, current)
            if matrix is not None and matrix != last_matrix:
                # The first look at a newly watched prim only learns where it is.
                drawn += last_matrix is not None
                last_matrix = matrix
        next_update = wait_for_update(next_update + period)
    return {"elapsed": time.monotonic() - began, "frames_drawn": drawn, "draw_ms": call_ms}


def run_child(elements, fps, seconds, full_frames):
    command = [sys.executable, __file__, "--child", "--elements", str(elements), "--fps", str(fps),
               "--seconds", str(seconds)] + (["--full-frames", "yes"] if full_frames else [])
    return scenario_figures(command, timeout=seconds * 4 + 600)


def report(args):
    print(f"turnover: synthetic elements at {args.fps:g} new frames/s, all leaving every "
          f"{PERIOD:g} s for {GAP:g} s; draw_frame at {UPDATE_RATE:g}/s for {args.seconds:g} s; "
          f"baseline json.loads of a {BASELINE_ELEMENTS}-element frame sampled every 0.25 s in "
          f"a process of its own over the same window, scaled to the element count")
    kinds = {"both": [False, True], "no": [False], "yes": [True]}[args.full_frames]
    for elements in args.elements:
        for full in kinds:
            run = run_child(elements, args.fps, args.seconds, full)
            baseline = statistics.median(run["json_loads_ms"]) * elements / BASELINE_ELEMENTS
            calls = run["draw_ms"]
            longest = max(calls)
            over = sum(1 for ms in calls if ms > DRAW_TARGET_MS)
            p99 = statistics.quantiles(calls, n=100)[98]
            drawn, offered = run["frames_drawn"], run["frames_offered"]
            cpu_ms = run["process_cpu_s"] * 1000 / max(drawn, 1)
            print(f"\n{elements} elements, every frame marked full: {'yes' if full else 'no'}; "
                  f"json.loads baseline {baseline:.1f} ms (samples "
                  f"{min(run['json_loads_ms']):.1f}-{max(run['json_loads_ms']):.1f} ms unscaled)")
            print(f"  start ({run['pool_prims']} pool prims made) {run['start_s']:7.3f} s   "
                  f"ratio to baseline {run['start_s'] * 1000 / baseline:6.1f}   "
                  f"(target <= {START_TARGET_S:g} s)")
            print(f"  longest draw_frame        {longest:7.1f} ms  ratio to baseline "
                  f"{longest / baseline:6.2f}   (target <= {DRAW_TARGET_MS:g} ms)   99th "
                  f"percentile {p99:.1f} ms, {over} of {len(calls)} calls over the target")
            print(f"  frames drawn / offered    {drawn / max(offered, 1):7.2f}      ({drawn} of "
                  f"{offered} frames with elements)   (target >= {DRAWN_TARGET:g})")
            print(f"  CPU per drawn frame       {cpu_ms:7.1f} ms  ratio to baseline "
                  f"{cpu_ms / baseline:6.2f}   (whole process; no target while turning over)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--fps", type=float, default=30.0)
    parser.add_argument("--elements", type=int, nargs="+", default=[10000, 20000])
    parser.add_argument("--full-frames", choices=("both", "no", "yes"), default="both")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        figures = run_scenario(args.elements[0], args.fps, args.seconds, args.full_frames == "yes")
        print("FIGURES " + json.dumps(figures), flush=True)
    else:
        report(args)


if __name__ == "__main__":
    main()
