#!/usr/bin/env python3
"""Capture and bake benchmark; every figure beside a baseline from the same run.

    PYTHONPATH=build/lib /usr/bin/python3 bench/capture/capture_bench.py [--seconds 20] [--rounds 2]

Capture: the reference simulator serving --synthetic 1000 at --fps 30, the connector drawing
through the Python module at 60 updates per second; frames drawn per second with quorvel-capture
recording the same simulator alongside, as a ratio to the same session without it (rounds
alternate, medians). Also the capture's bytes per frame against the frame documents' bytes
(plain and gzip).

Bake: a 60 s capture of 1,000 moving pooled elements at 30 frames per second (the synthetic
model's frames, "position" items only: pool prims carry no other attribute), baked by
quorvel-bake, as a ratio to applying the same frames through the drawing step alone
(quorvel-bake --apply-only: reading, parsing and applying, no sampling, no output).
"""

import argparse
import json
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench" / "session"))  # the session benchmark's helpers
import session_bench as sb  # noqa: E402
from simulator.sim_model import SyntheticModel  # noqa: E402

BUILD = pathlib.Path(os.environ.get("QV_BUILD_DIR", ROOT / "build"))
CAPTURE = BUILD / "bin" / "quorvel-capture"
BAKE = BUILD / "bin" / "quorvel-bake"


def session_run(elements, seconds, capture_out):
    """Frames drawn per second by a session; with capture_out, quorvel-capture runs alongside."""
    import _quorvel_connector_lib as connector_lib
    import embedded_stage as es
    with tempfile.TemporaryDirectory(prefix="quorvel-capture-bench-") as workdir:
        simulator = sb.start_simulator(workdir, elements, 30)
        recorder = None
        try:
            iface = connector_lib.acquire_bound_interface()
            if not iface.prepare("127.0.0.1", simulator.port, sb.PASSWORD):
                raise RuntimeError("prepare failed")
            stage = es.create_stage()
            es.define_prim(stage, "/World", "Xform")
            iface.start(stage)
            for path in [p for p in es.prim_paths(stage) if p.rpartition("/")[0] == sb.SESSION_ROOT]:
                es.set_attribute(stage, path, "qv:color", "float3", (0.0, 0.0, 0.0))
            if capture_out:
                recorder = subprocess.Popen(
                    [str(CAPTURE), "--host", "127.0.0.1", "--port", str(simulator.port),
                     "--password", sb.PASSWORD, "--seconds", str(seconds), "--out", str(capture_out)],
                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            figures = sb.draw(iface, es, stage, seconds, set())
            es.erase_stage(stage)
            connector_lib.release_bound_interface(iface)
            summary = recorder.communicate(timeout=60)[0] if recorder else ""
        finally:
            if recorder and recorder.poll() is None:
                recorder.kill()
            simulator.stop()
    return figures["frames_drawn"] / figures["elapsed"], summary


def capture_figures(elements, seconds, rounds, workdir):
    without, with_capture, bytes_per_frame = [], [], {}
    for round_index in range(rounds):
        without.append(session_run(elements, seconds, None)[0])
        for suffix in (".jsonl", ".jsonl.gz"):
            rate, summary = session_run(elements, seconds, workdir / f"c{round_index}{suffix}")
            with_capture.append(rate)
            match = re.search(r"([\d.]+) frames/s; .* written, (\d+) bytes per frame "
                              r"\(frame documents (\d+)\)", summary)
            if match:
                bytes_per_frame.setdefault(suffix, []).append(
                    (float(match.group(1)), int(match.group(2)), int(match.group(3))))
    return without, with_capture, bytes_per_frame


def write_bake_capture(path, elements, seconds, fps):
    model = SyntheticModel(elements)
    params = json.loads(model.scene_params())
    with open(path, "w") as out:
        out.write(json.dumps({"format": "quorvel-capture", "version": 1, "source": "bench",
                              "sceneParams": params}) + "\n")
        session = type("S", (), {})()
        for index in range(int(seconds * fps)):
            body = model.frame(index, index == 0, 0.0, session).decode()
            body = re.sub(r',\{"id": "e\d+", "path": "", "fieldName": "qv:color", "value": "[^"]*"\}', "", body)
            out.write('{"t":%.6f,"id":%d,"fullFrame":%s,"frame":%s}\n'
                      % (index / fps, index, "true" if index == 0 else "false", body))


def timed(command):
    began = time.monotonic()
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(result.stderr[-2000:])
    return time.monotonic() - began, result.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--elements", type=int, default=1000)
    parser.add_argument("--skip-capture", action="store_true")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="quorvel-capture-bench-") as tmp:
        workdir = pathlib.Path(tmp)
        if not args.skip_capture:
            without, with_capture, sizes = capture_figures(args.elements, args.seconds, args.rounds, workdir)
            print(f"capture, {args.elements} elements at 30 frames/s, {args.seconds:g} s runs:")
            print(f"  session frames drawn per second without capture: {statistics.median(without):.1f} "
                  f"({', '.join(f'{x:.1f}' for x in without)})")
            print(f"  with quorvel-capture alongside: {statistics.median(with_capture):.1f} "
                  f"({', '.join(f'{x:.1f}' for x in with_capture)}); ratio "
                  f"{statistics.median(with_capture) / statistics.median(without):.3f}")
            for suffix, runs in sizes.items():
                rate = statistics.median(r[0] for r in runs)
                written = statistics.median(r[1] for r in runs)
                document = statistics.median(r[2] for r in runs)
                print(f"  capture{suffix}: {rate:.1f} frames/s captured, {written:.0f} bytes per frame "
                      f"against {document:.0f} bytes of frame document (ratio {written / document:.3f})")
        capture = workdir / "bake.jsonl"
        write_bake_capture(capture, args.elements, 60.0, 30.0)
        apply_times, bake_times = [], []
        for _ in range(3):
            apply_times.append(timed([str(BAKE), str(capture), "--apply-only"])[0])
            elapsed, summary = timed([str(BAKE), str(capture), str(workdir / "bake.usda"), "--force"])
            bake_times.append(elapsed)
        print(f"bake, 60 s capture of {args.elements} elements ({capture.stat().st_size / 2**20:.0f} MiB, "
              f"1800 frames):")
        print(f"  applying through the drawing step: {statistics.median(apply_times):.2f} s; "
              f"bake to .usda: {statistics.median(bake_times):.2f} s; ratio "
              f"{statistics.median(bake_times) / statistics.median(apply_times):.2f}")
        print(f"  last bake: {summary.strip()}")
        print(f"  baked file: {(workdir / 'bake.usda').stat().st_size / 2**20:.0f} MiB")


if __name__ == "__main__":
    main()
