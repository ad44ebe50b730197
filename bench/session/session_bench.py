#!/usr/bin/env python3
"""End-to-end session benchmark: the reference simulator serving synthetic frames of N moving
elements at a fixed frame rate, the connector drawing through the Python module at the
application's update rate. Prints every figure beside a baseline from the same run.

    PYTHONPATH=build/lib /usr/bin/python3 bench/session/session_bench.py [--seconds 20]

Each scenario runs in its own process, so that its peak memory is its own.
"""

import argparse
import json
import os
import pathlib
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from loads_sampler import BASELINE_ELEMENTS, LoadsSampler
from simulator.simtools import Simulator

SESSION_ROOT = "/World/QV_Session"
PASSWORD = "bench"
UPDATE_RATE = 60.0
FRAME_TIME_MS = 30  # the connector's default pacing period
QUEUE_CAPACITY = 150  # the connector's default frame queue capacity
CPU_TARGET_RATIO = 1.2  # CPU per drawn frame against json.loads, scaled to the element count
STALL_SECONDS = 15.0
RECOVERY_SECONDS = 5.0  # drawing after the stall or the hostile frame; memory is read at its end
HOSTILE_STEADY_SECONDS = 8.0  # drawing before the hostile frame; its end is the steady level
HOSTILE_BYTES = 8_200_000
PROXY = pathlib.Path(__file__).resolve().parent / "hostile_proxy.py"


# --- measuring --------------------------------------------------------------------------------

def proc_status(field):
    """A /proc/self/status figure in MiB (VmRSS, VmHWM)."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    raise RuntimeError(f"no {field} in /proc/self/status")


def thread_cpu_seconds(tid):
    """CPU time of one thread of this process, 0 when it has ended."""
    try:
        with open(f"/proc/self/task/{tid}/schedstat") as stat:
            return int(stat.read().split()[0]) / 1e9
    except (FileNotFoundError, ProcessLookupError):
        return 0.0


def other_threads():
    """Ids of this process's threads other than the calling one."""
    main = threading.get_native_id()
    return {int(tid) for tid in os.listdir("/proc/self/task") if int(tid) != main}


# --- the simulator ----------------------------------------------------------------------------

def start_simulator(workdir, elements, fps):
    # --verbose: the answer lines carry the body sizes that tell frames from empty answers.
    return Simulator(workdir, "--synthetic", elements, "--fps", fps, "--verbose",
                     password=PASSWORD, timeout=120.0)


def fetch(simulator, target):
    """One exchange as the connector makes it (TLS 1.2, HTTP/1.0); the body."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.minimum_version = context.maximum_version = ssl.TLSVersion.TLSv1_2
    with socket.create_connection((simulator.host, simulator.port), timeout=60) as raw:
        with context.wrap_socket(raw) as tls:
            tls.sendall(f"GET {target} HTTP/1.0\r\nUser-Agent: bench\r\n\r\n".encode())
            chunks = []
            while True:
                chunk = tls.recv(1 << 20)
                if not chunk:
                    break
                chunks.append(chunk)
    head, _, body = b"".join(chunks).partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.0 200"):
        raise RuntimeError(f"{target}: {head[:100]!r}")
    return body


def frame_answers(simulator, key):
    """Sizes of the frame answers to this key, in order."""
    return [size for _, target, status, size in simulator.answers()
            if status == 200 and target.startswith(f"/omni_frame?authKey={key}&")]


# --- one scenario, in a child process ---------------------------------------------------------

def start_proxy(workdir, upstream_port, hostile):
    """The hostile proxy in front of the simulator: (process, port, trigger file)."""
    trigger = pathlib.Path(workdir) / "send-hostile-frame"
    process = subprocess.Popen([sys.executable, str(PROXY), "--upstream-port", str(upstream_port),
                                "--trigger", str(trigger), "--size", str(HOSTILE_BYTES)] +
                               (["--strings"] if hostile == "strings" else []),
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = process.stdout.readline()
    if not line.startswith("LISTENING "):
        process.kill()
        raise RuntimeError(f"hostile proxy did not start: {line!r}")
    return process, int(line.split()[1]), trigger


def run_scenario(elements, fps, seconds, stalled, hostile=None):
    import _quorvel_connector_lib as connector_lib
    import embedded_stage as es

    figures = {"elements": elements, "fps": fps, "seconds": seconds, "stalled": stalled,
               "hostile": hostile}
    with tempfile.TemporaryDirectory(prefix="quorvel-bench-") as workdir:
        with start_simulator(workdir, elements, fps) as simulator:
            proxy = start_proxy(workdir, simulator.port, hostile) if hostile else None
            port = proxy[1] if proxy else simulator.port
            # Baseline document: one full frame, fetched and parsed by Python itself.
            own_key = fetch(simulator, f"/connect?version=2&password={PASSWORD}")[3:].decode()
            # What the simulator takes to serve one frame on its own (the wall time of a Python
            # client's exchange, before the connector runs): its ceiling on frames per second.
            # A new frame comes due every frame period: each request waits for one first.
            serve_times = []
            frame_bytes = 0
            for _ in range(5):
                time.sleep(2.0 / fps)
                began = time.monotonic()
                document = fetch(simulator, f"/omni_frame?authKey={own_key}&fullframe=true")
                if len(document) > 100:
                    serve_times.append(time.monotonic() - began)
                    frame_bytes = len(document)
                del document
            if not serve_times:
                raise RuntimeError("the simulator served no frame to the benchmark's own client")
            figures["frame_bytes"] = frame_bytes
            figures["serve_ms"] = statistics.median_high(serve_times) * 1000

            iface = connector_lib.acquire_bound_interface()
            figures["rss_before_mib"] = proc_status("VmRSS")
            if not iface.prepare("127.0.0.1", port, PASSWORD):
                raise RuntimeError("prepare failed")
            stage = es.create_stage()
            es.define_prim(stage, "/World", "Xform")
            # The shape the synthetic population references, as the application's stage
            # provides it; without it USD warns of an unresolved reference for every element.
            es.define_prim(stage, "/cube", "Cube")
            es.set_attribute(stage, "/World", "qv:state", "int", 0)
            es.set_attribute(stage, "/World", "qv:speed", "float", 0.0)
            pool_color = PoolColor(es, stage, elements)
            before_threads = other_threads()
            iface.start(stage)
            pool_color.update(force=True)
            figures["pool_prims"] = len(pool_color.seen)
            fetch_threads = other_threads() - before_threads
            figures["rss_started_mib"] = proc_status("VmRSS")

            if hostile:
                # Steady drawing, then one hostile frame; the memory held 5 s after it.
                steady = draw(iface, es, stage, HOSTILE_STEADY_SECONDS, fetch_threads, stop=False,
                              pool_color=pool_color)
                figures["rss_steady_mib"] = steady["rss_end_mib"]
                figures["peak_steady_mib"] = proc_status("VmHWM")
                proxy[2].touch()
                after = draw(iface, es, stage, RECOVERY_SECONDS, fetch_threads, pool_color=pool_color)
                figures["rss_after_hostile_mib"] = after["rss_end_mib"]
                figures["peak_mib"] = proc_status("VmHWM")
                proxy[0].terminate()
                proxy[0].wait(timeout=30)
            elif stalled:
                # Nothing drawn: the fetch thread fills the queue to its bounds. Then drawing
                # catches up, and the memory held after it tells whether the backlog's went back.
                time.sleep(STALL_SECONDS)
                figures["peak_mib"] = proc_status("VmHWM")
                key = connector_key(simulator, own_key)
                figures["frames_served"] = sum(1 for size in frame_answers(simulator, key)
                                               if size > 100)
                recovery = draw(iface, es, stage, RECOVERY_SECONDS, fetch_threads,
                                pool_color=pool_color)
                figures["rss_after_recovery_mib"] = recovery["rss_end_mib"]
            else:
                # The baseline: json.loads of a 10,000-element frame of the same shape, sampled
                # in a process of its own over the same window; its median, scaled to N elements.
                sampler = LoadsSampler()
                cpu_began = os.times()
                figures.update(draw(iface, es, stage, seconds, fetch_threads, pool_color=pool_color))
                cpu_ended = os.times()
                figures["json_loads_ms"] = [t * 1000 for t in sampler.stop()]
                figures["process_cpu_s"] = ((cpu_ended.user + cpu_ended.system) -
                                            (cpu_began.user + cpu_began.system))
                figures["peak_mib"] = proc_status("VmHWM")
                key = connector_key(simulator, own_key)
                answers = frame_answers(simulator, key)
                figures["frame_requests"] = len(answers)
                figures["frames_served"] = sum(1 for size in answers if size > 100)
            es.erase_stage(stage)
            connector_lib.release_bound_interface(iface)
    return figures


def connector_key(simulator, own_key):
    keys = {target.partition("authKey=")[2].partition("&")[0]
            for target in simulator.targets("/omni_frame")}
    keys.discard(own_key)
    if len(keys) != 1:
        raise RuntimeError(f"expected the connector's one key, found {keys}")
    return keys.pop()


def wait_for_update(due):
    """Sleeps until the application's next update is due; when it is late, the next one is
    timed from now rather than rushed."""
    delay = due - time.monotonic()
    if delay > 0:
        time.sleep(delay)
        return due
    return time.monotonic()


class PoolColor:
    """The colour attribute the synthetic model writes, on every pool prim. The shape the pool
    prims reference brings it where references are composed (the real USD); the stand-in
    composes none, so there the pool prims are given it as they are made (the pool makes its
    first prims at start, the rest in later passes), between draw_frame calls."""

    EVERY = 15  # draw_frame calls between looks, while pool prims are still to come

    def __init__(self, es, stage, pool_size):
        self.es, self.stage, self.pool_size = es, stage, pool_size
        self.seen = set()
        self.calls = 0
        es.set_attribute(stage, "/cube", "qv:color", "float3", (0.0, 0.0, 0.0))

    def update(self, force=False):
        self.calls += 1
        if len(self.seen) >= self.pool_size or not (force or self.calls % self.EVERY == 0):
            return
        for path in self.es.prim_paths(self.stage):
            if path.rpartition("/")[0] != SESSION_ROOT or path in self.seen:
                continue
            self.seen.add(path)
            if self.es.get_attribute(self.stage, path, "qv:color") is None:
                self.es.set_attribute(self.stage, path, "qv:color", "float3", (0.0, 0.0, 0.0))


def draw(iface, es, stage, seconds, fetch_threads, stop=True, pool_color=None):
    """Calls draw_frame at 60 per second; a drawn frame shows as a moved element."""
    period = 1.0 / UPDATE_RATE
    watched = None
    last_matrix = None
    drawn = 0
    draw_cpu = 0.0
    updates = 0
    began = time.monotonic()
    next_update = began
    fetch_cpu_before = sum(thread_cpu_seconds(t) for t in fetch_threads)
    while time.monotonic() - began < seconds:
        cpu_began = time.thread_time()
        iface.draw_frame()
        draw_cpu += time.thread_time() - cpu_began
        updates += 1
        if pool_color:
            pool_color.update()
        if watched is None:
            watched = next((p for p in es.prim_paths(stage)
                            if p.rpartition("/")[0] == SESSION_ROOT and es.is_active(stage, p)),
                           None)
        if watched is not None:
            matrix = es.world_matrix(stage, watched)
            if matrix is not None and matrix != last_matrix:
                drawn += 1
                last_matrix = matrix
        next_update = wait_for_update(next_update + period)
    elapsed = time.monotonic() - began
    fetch_cpu = sum(thread_cpu_seconds(t) for t in fetch_threads) - fetch_cpu_before
    rss_end = proc_status("VmRSS")
    if stop:
        iface.stop()
    return {"updates": updates, "elapsed": elapsed, "frames_drawn": drawn,
            "draw_cpu_s": draw_cpu, "fetch_cpu_s": fetch_cpu, "rss_end_mib": rss_end}


# --- the report -------------------------------------------------------------------------------

def child(args):
    figures = run_scenario(args.elements, args.fps, args.seconds, args.stalled, args.hostile)
    print("FIGURES " + json.dumps(figures), flush=True)


def run_child(elements, fps, seconds, stalled, hostile=None):
    command = [sys.executable, __file__, "--child", "--elements", str(elements), "--fps", str(fps),
               "--seconds", str(seconds)] + (["--stalled"] if stalled else []) + (
                   ["--hostile", hostile] if hostile else [])
    return scenario_figures(command, timeout=seconds * 4 + 300)


def scenario_figures(command, timeout):
    """Runs one scenario in a process of its own; the figures it printed."""
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    for line in result.stdout.splitlines():
        if line.startswith("FIGURES "):
            return json.loads(line[len("FIGURES "):])
    raise RuntimeError(f"scenario failed ({result.returncode}):\n{result.stdout[-3000:]}\n"
                       f"{result.stderr[-3000:]}")


def report(args):
    print(f"end-to-end session: synthetic elements at {args.fps:g} new frames/s, draw_frame at "
          f"{UPDATE_RATE:g}/s for {args.seconds:g} s; ratios against same-run baselines")
    for elements in args.elements:
        run = run_child(elements, args.fps, args.seconds, stalled=False)
        stall = run_child(elements, args.fps, args.seconds, stalled=True)
        hostiles = {kind: run_child(elements, args.fps, args.seconds, stalled=False, hostile=kind)
                    for kind in ("numbers", "strings")}
        secs = run["elapsed"]
        drawn = run["frames_drawn"]
        drawn_rate = drawn / secs
        served_rate = run["frames_served"] / secs
        fetch_rate = run["frame_requests"] / secs
        fetch_ms = run["fetch_cpu_s"] * 1000 / max(drawn, 1)
        draw_ms = run["draw_cpu_s"] * 1000 / max(drawn, 1)
        total_ms = run["process_cpu_s"] * 1000 / max(drawn, 1)
        print(f"\n{elements} elements, frame document {run['frame_bytes'] / 1e6:.2f} MB")
        print(f"  frames drawn/s        {drawn_rate:7.1f}   offered by the simulator {served_rate:5.1f}"
              f"   ratio {drawn_rate / served_rate:.2f}")
        print(f"  frames not drawn      {run['frames_served'] - drawn:7d}   of {run['frames_served']}"
              f" served   ratio {(run['frames_served'] - drawn) / max(run['frames_served'], 1):.3f}")
        print(f"  frame requests/s      {fetch_rate:7.1f}   pacing aim {1000 / FRAME_TIME_MS:5.1f}"
              f"   ratio {fetch_rate / (1000 / FRAME_TIME_MS):.2f}")
        loads = run["json_loads_ms"]
        baseline_ms = statistics.median(loads) * elements / BASELINE_ELEMENTS
        print(f"  CPU per drawn frame   {total_ms:7.2f} ms, the whole process (fetch thread "
              f"{fetch_ms:.2f}, draw_frame {draw_ms:.2f})   json.loads baseline {baseline_ms:.2f} ms "
              f"(10,000-element frame sampled every 0.25 s in a process of its own over the same "
              f"window: median {statistics.median(loads):.2f} ms of {len(loads)}, spread "
              f"{min(loads):.2f}-{max(loads):.2f}, scaled)   ratio {total_ms / baseline_ms:.2f} "
              f"(target <= {CPU_TARGET_RATIO:g})")
        print(f"  process CPU           {run['process_cpu_s'] / secs:7.2f} cores")
        print(f"  peak memory           {run['peak_mib']:7.0f} MiB   before the session "
              f"{run['rss_before_mib']:.0f} MiB   steady drawing {run['rss_end_mib']:.0f} MiB")
        print(f"  peak, drawing stalled {stall['peak_mib']:7.0f} MiB   for {STALL_SECONDS:g} s   "
              f"({stall['frames_served']} frames served, queue capacity {QUEUE_CAPACITY})")
        print(f"  resident after it     {stall['rss_after_recovery_mib']:7.0f} MiB   "
              f"{RECOVERY_SECONDS:g} s of drawing later   ratio to steady drawing "
              f"{stall['rss_after_recovery_mib'] / run['rss_end_mib']:.2f} (target <= 1.5)")
        for kind, hostile in hostiles.items():
            print(f"  hostile frame, {kind:7} {hostile['rss_after_hostile_mib']:5.0f} MiB resident "
                  f"{RECOVERY_SECONDS:g} s after it ({HOSTILE_BYTES / 1e6:.1f} MB of one-digit ids; "
                  f"peak {hostile['peak_mib']:.0f} MiB)   steady drawing before it "
                  f"{hostile['rss_steady_mib']:.0f} MiB   ratio "
                  f"{hostile['rss_after_hostile_mib'] / hostile['rss_steady_mib']:.2f} "
                  f"(target <= 1.5)")
        print(f"  simulator alone       {run['serve_ms']:7.1f} ms per frame exchange (a Python "
              f"client, before the session; median of up to 5)   ceiling "
              f"{1000 / run['serve_ms']:.0f} frames/s")
        if served_rate < 0.9 * args.fps:
            if run["serve_ms"] > 1000 / args.fps:
                why = (f"the simulator alone takes {run['serve_ms']:.0f} ms per frame exchange: "
                       f"on this machine now it cannot serve {elements} elements at "
                       f"{args.fps:g} frames/s")
            elif fetch_rate >= args.fps:
                why = (f"the connector asked {fetch_rate:.1f} times/s: on this machine now the "
                       f"simulator cannot serve {elements} elements at {args.fps:g} frames/s")
            else:
                cycle_ms = 1000 / fetch_rate
                own_ms = run["fetch_cpu_s"] * 1000 / max(run["frame_requests"], 1)
                why = (f"the connector asked only {fetch_rate:.1f} times/s: a fetch cycle took "
                       f"{cycle_ms:.0f} ms, {own_ms:.0f} ms of it the fetch thread's own CPU, "
                       f"the simulator alone {run['serve_ms']:.0f} ms; the rest is waiting on the "
                       f"exchange while the drawing step and the simulator share the cores")
            print(f"  NOTE: {served_rate:.1f} frames/s offered, not {args.fps:g}; {why}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--fps", type=float, default=30.0)
    parser.add_argument("--elements", type=int, nargs="+", default=[1000, 10000, 20000])
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--stalled", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--hostile", choices=("numbers", "strings"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        if len(args.elements) != 1:
            parser.error("a child runs one scenario")
        args.elements = args.elements[0]
        child(args)
    else:
        report(args)


if __name__ == "__main__":
    main()
