#!/usr/bin/env python3
"""Live session demo: drives the connector from Python the way the application's extension does.

Acquires the connector's interface through the framework, prepares a session against a simulator,
starts it on a fresh embedded stage, calls draw_frame 60 times a second, sets the world prim's
command attributes on the way, writes the stage to a .usda file and prints a summary. With
--capture it also records the simulator's frames alongside (quorvel-capture), and with --bake it
bakes that recording into an animated .usda (quorvel-bake) that quorvel-view shows.

Run through ./demo.sh, or by hand with PYTHONPATH=build/lib /usr/bin/python3 examples/demo/demo.py.
"""

import argparse
import json
import pathlib
import signal
import subprocess
import sys
import tempfile
import time

from simulator.simtools import PLANT_MODEL, Simulator, author_stage

ROOT = pathlib.Path(__file__).resolve().parents[2]

SESSION_ROOT = "/World/QV_Session"
UPDATE_RATE = 60.0  # the application's updates per second


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=10.0, help="how long to draw (default 10)")
    parser.add_argument("--host", help="an already running simulator instead of the bundled one")
    parser.add_argument("--port", type=int, help="its port (with --host)")
    parser.add_argument("--password", default="secret", help="the simulator's password")
    parser.add_argument("--model", help="model file: the bundled simulator runs it (default: the "
                        "plant), and its stage section is authored on the stage (also with --host)")
    parser.add_argument("--replay", metavar="CAPTURE", help="the bundled simulator replays this "
                        "capture (quorvel-capture) instead of running a model; the stage section "
                        "still comes from --model (default: the plant)")
    parser.add_argument("--out", default=str(ROOT / "out" / "demo.usda"), help="stage export")
    parser.add_argument("--capture", metavar="FILE", help="record the simulator's frames alongside "
                        "the session with quorvel-capture (replaces FILE)")
    parser.add_argument("--bake", metavar="FILE.usda", help="bake the --capture recording into an "
                        "animated .usda with quorvel-bake (replaces FILE.usda)")
    parser.add_argument("--tools", metavar="DIR", help="where quorvel-capture and quorvel-bake are "
                        "(default: the bin folder beside the connector module's lib folder)")
    args = parser.parse_args()
    if args.seconds <= 0:
        parser.error(f"--seconds must be positive, not {args.seconds}")
    if (args.host is None) != (args.port is None):
        parser.error("--host and --port go together")
    if args.replay is not None and args.host is not None:
        parser.error("--replay runs the bundled simulator: not with --host")
    if args.bake is not None and args.capture is None:
        parser.error("--bake bakes the --capture recording: give both")
    for path in (args.capture, args.bake):
        if path is not None and not replaceable(path):
            parser.error(f"{path} exists and is not a regular file: not replacing it")
    return args


# --- recording and baking what the session drew ------------------------------------------------

def tool_path(args, connector_lib, name):
    folder = pathlib.Path(args.tools) if args.tools else \
        pathlib.Path(connector_lib.__file__).resolve().parent.parent / "bin"
    if not (folder / name).exists():
        raise SystemExit(f"{name} is not in {folder}: build it (target {name}) or give --tools")
    return folder / name


def replaceable(path):
    """Nothing there, or a regular file (not a link, a device or a folder)."""
    path = pathlib.Path(path)
    return not path.is_symlink() and (not path.exists() or path.is_file())


def clear_output(path):
    """The tools refuse or replace what is at their output path: the demo starts each run from
    nothing, and never removes anything but a regular file of its own name."""
    if not replaceable(path):
        raise SystemExit(f"{path} exists and is not a regular file: not replacing it")
    pathlib.Path(path).unlink(missing_ok=True)
    pathlib.Path(path).parent.mkdir(parents=True, exist_ok=True)


class Recorder:
    """quorvel-capture running alongside the session against the same simulator, stopped with
    Ctrl-C's signal when the session ends, which leaves a complete file."""

    def __init__(self, tool, host, port, password, seconds, out, workdir):
        clear_output(out)
        self.out = out
        command = [str(tool), "--host", host, "--port", str(port), "--seconds", f"{seconds:g}",
                   "--out", str(out)]
        help_text = subprocess.run([str(tool), "--help"], capture_output=True, text=True,
                                   timeout=10)
        if "--password-file" in help_text.stdout + help_text.stderr:
            # Kept out of the process list where the tool allows it.
            secret = pathlib.Path(workdir) / "capture-password"
            secret.touch(mode=0o600)
            secret.write_text(password)
            command += ["--password-file", str(secret)]
        else:
            command += ["--password", password]
        self.log = open(pathlib.Path(workdir) / "capture.log", "w+")
        self.process = subprocess.Popen(command, stdout=self.log, stderr=subprocess.STDOUT)

    def stop(self):
        """The capture tool's exit code and last line of output."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            code = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        self.log.seek(0)
        lines = self.log.read().strip().splitlines()
        self.log.close()
        return code, (lines[-1] if lines else "")


def bake(tool, capture, out, model):
    clear_output(out)
    command = [str(tool), str(capture), str(out)] + (["--model", model] if model else [])
    result = subprocess.run(command, capture_output=True, text=True, timeout=600)
    lines = (result.stdout + result.stderr).strip().splitlines()
    return result.returncode, (lines[-1] if lines else "")


# --- the stage -------------------------------------------------------------------------------

def author_demo_stage(stage_module, stage_id, stage_section):
    """The model's static prims, their attributes and variant sets, plus the world prim's command
    attributes, which the connector only reads and resets."""
    stage_module.define_prim(stage_id, "/World", "Xform")
    # The built-in shapes that "cube" and "circle" populations reference, as the application's
    # stage provides them; without them USD warns of an unresolved reference at every change.
    stage_module.define_prim(stage_id, "/cube", "Cube")
    stage_module.define_prim(stage_id, "/circle", "Sphere")
    author_stage(stage_module, stage_id, stage_section)
    for name, type_name, value in (("qv:state", "int", 0), ("qv:speed", "float", 0.0)):
        if stage_module.get_attribute(stage_id, "/World", name) is None:
            stage_module.set_attribute(stage_id, "/World", name, type_name, value)


class ElementWatch:
    """Follows the session's elements on the stage: pooled elements are active pool prims under
    the session root, elements of populations without a pool are prims that the session made at
    their own paths (anything new outside the root)."""

    def __init__(self, stage_module, stage_id):
        self._stage = stage_module
        self._stage_id = stage_id
        self._initial = set(stage_module.prim_paths(stage_id))
        self._live = set()
        self.pool_size = 0
        self.created = 0
        self.retired = 0

    def _is_pool_prim(self, path):
        if path.rpartition("/")[0] != SESSION_ROOT:
            return False
        refs = self._stage.references(self._stage_id, path)
        # Pool prims reference inside the stage; prototypes reference the population's asset file.
        return bool(refs) and refs[0][0] == ""

    def scan(self):
        live, pool = set(), 0
        for path in self._stage.prim_paths(self._stage_id):
            if path.startswith(SESSION_ROOT + "/"):
                if self._is_pool_prim(path):
                    pool += 1
                    if self._stage.is_active(self._stage_id, path):
                        live.add(path)
            elif path not in self._initial and self._is_element_prim(path):
                live.add(path)
        self.created += len(live - self._live)
        self.retired += len(self._live - live)
        self._live = live
        self.pool_size = pool
        return live

    def _is_element_prim(self, path):
        # Made with a reference to the population's asset; ancestors made on the way have none.
        return bool(self._stage.references(self._stage_id, path)) and \
            self._stage.is_active(self._stage_id, path)

    @property
    def live(self):
        return self._live

    def pool_in_use(self):
        return sum(1 for path in self._live if path.startswith(SESSION_ROOT + "/"))


class FrameCounter:
    """Counts drawn frames from the stage: every frame moves the elements, so a change of the
    watched world matrices after a draw_frame call means that call drew a frame."""

    def __init__(self, stage_module, stage_id):
        self._stage = stage_module
        self._stage_id = stage_id
        self._last = None
        self.total = 0
        self._times = []

    def _matrix(self, path):
        try:
            return self._stage.world_matrix(self._stage_id, path)
        except ValueError:  # retired since the last scan
            return None

    def check(self, watched, now):
        fingerprint = tuple(self._matrix(path) for path in watched)
        if fingerprint != self._last and any(m is not None for m in fingerprint):
            if self._last is not None:
                self.total += 1
                self._times.append(now)
            self._last = fingerprint

    def per_second(self, now):
        self._times = [t for t in self._times if t > now - 1.0]
        return len(self._times)


# --- the run ---------------------------------------------------------------------------------

def main():
    args = parse_args()
    import _quorvel_connector_lib as connector_lib  # noqa: E402 (needs PYTHONPATH=build/lib)
    import embedded_stage  # noqa: E402

    if args.model is None and args.host is None:
        args.model = str(PLANT_MODEL)
    stage_section = {}
    if args.model is not None:
        stage_section = json.loads(pathlib.Path(args.model).read_text()).get("stage", {})
    with tempfile.TemporaryDirectory(prefix="quorvel-demo-") as workdir:
        simulator = None
        if args.host is None:
            if args.replay:
                simulator = Simulator(workdir, "--replay", args.replay, password=args.password)
                what = f"replaying {pathlib.Path(args.replay).name}"
            else:
                simulator = Simulator(workdir, password=args.password, model=args.model)
                what = f"bundled model {pathlib.Path(args.model).name}"
            host, port = simulator.host, simulator.port
            print(f"simulator: {what} on {host}:{port}")
        else:
            host, port = args.host, args.port
            print(f"simulator: {host}:{port}")
        try:
            return run_session(args, connector_lib, embedded_stage, stage_section, host, port,
                               simulator, workdir)
        finally:
            if simulator is not None:
                simulator.stop()


def run_session(args, connector_lib, stage_module, stage_section, host, port, simulator, workdir):
    iface = connector_lib.acquire_bound_interface()
    scene_path = iface.prepare(host, port, args.password)
    if not scene_path:
        print("prepare failed: no scene path (wrong password, or the simulator is unreachable)")
        return 1
    print(f"prepared: scene {scene_path}")

    stage_id = stage_module.create_stage()
    author_demo_stage(stage_module, stage_id, stage_section)
    elements = ElementWatch(stage_module, stage_id)
    frames = FrameCounter(stage_module, stage_id)
    recorder = None
    if args.capture:
        recorder = Recorder(tool_path(args, connector_lib, "quorvel-capture"), host, port,
                            args.password, args.seconds + 5, args.capture, workdir)
    iface.start(stage_id)
    print(f"started on stage {stage_id}; drawing at {UPDATE_RATE:.0f} updates/s for "
          f"{args.seconds:g} s")

    # The commands that show the way back to the simulator, at fixed points of the run.
    commands = [(0.3, "qv:speed", "float", 2.0, "speed 2"),
                (0.5, "qv:state", "int", 1, "stop the model"),
                (0.7, "qv:state", "int", 1, "start it again")]
    commands_set, commands_consumed, pending = [], 0, []
    period = 1.0 / UPDATE_RATE
    began = time.monotonic()
    next_update = began
    next_status = began
    next_line = began
    updates = 0
    connected = False
    interactive = sys.stdout.isatty()
    while True:
        now = time.monotonic()
        elapsed = now - began
        if elapsed >= args.seconds:
            break
        while commands and elapsed >= commands[0][0] * args.seconds:
            _, name, type_name, value, what = commands.pop(0)
            stage_module.set_attribute(stage_id, "/World", name, type_name, value)
            commands_set.append(what)
            pending.append(name)
        connected = iface.draw_frame()
        updates += 1
        # A command is consumed (reset to 0) when the connector forwards it.
        for name in list(pending):
            if stage_module.get_attribute(stage_id, "/World", name) in (0, 0.0):
                pending.remove(name)
                commands_consumed += 1
        if updates % 4 == 0:
            elements.scan()
        frames.check(sorted(elements.live)[:8], now)
        if now >= next_status:
            next_status = now + 0.25
            status = (f"[{elapsed:5.1f} s] {'connected   ' if connected else 'disconnected'} | "
                      f"{frames.per_second(now):3d} frames/s | {len(elements.live):3d} live elements"
                      f" | pool {elements.pool_in_use()}/{elements.pool_size} in use")
            if interactive:
                print("\r" + status, end="", flush=True)
            elif now >= next_line:  # not a terminal: one line per second instead
                next_line = now + 1.0
                print(status, flush=True)
        next_update += period
        delay = next_update - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        else:
            next_update = time.monotonic()  # late: no burst of catch-up calls
    if interactive:
        print()
    recorded = recorder.stop() if recorder else None

    out = pathlib.Path(args.out)
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(stage_module.export_usda(stage_id))  # runtime values are written back first
    elements.scan()
    live_at_end = len(elements.live)
    iface.stop()
    root_left = SESSION_ROOT in stage_module.prim_paths(stage_id)
    connector_lib.release_bound_interface(iface)

    print("summary:")
    print(f"  frames drawn:        {frames.total} in {updates} updates "
          f"({frames.total / args.seconds:.1f} per second)")
    print(f"  elements:            {elements.created} created, {elements.retired} retired, "
          f"{live_at_end} live at the end")
    if simulator is not None:
        counts = simulator.request_counts()
        listed = ", ".join(f"{path} {count}" for path, count in sorted(counts.items()))
        print(f"  requests sent:       {sum(counts.values())} ({listed})")
        forwarded = counts.get("/omni_start_stop", 0) + counts.get("/omni_set_speed", 0)
        print(f"  commands forwarded:  {forwarded} of {len(commands_set)} set on /World "
              f"({', '.join(commands_set)})")
    else:
        print(f"  commands forwarded:  {commands_consumed} of {len(commands_set)} set on /World "
              f"were taken by the connector ({', '.join(commands_set)})")
    print(f"  stage written to:    {out}")
    print(f"  session root after stop: {'still there' if root_left else 'removed'}")
    stage_module.erase_stage(stage_id)
    if frames.total == 0:
        print("no frame was drawn")
        return 1
    if recorded is not None:
        code, said = recorded
        print(f"  frames recorded to:  {args.capture} ({said})")
        if code != 0:
            print(f"quorvel-capture failed (exit {code}): {said}")
            return 1
    if args.bake:
        code, said = bake(tool_path(args, connector_lib, "quorvel-bake"), args.capture, args.bake,
                          args.model)
        print(f"  baked to:            {args.bake} ({said})")
        if code != 0:
            print(f"quorvel-bake failed (exit {code}): {said}")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
