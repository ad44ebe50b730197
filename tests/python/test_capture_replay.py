"""Capture, replay and bake end to end: quorvel-capture against the reference simulator, the
simulator's --replay of the capture, and quorvel-bake read back by two independent USD readers
(TinyUSDZ from npm, and the real USD library where the build has it)."""

import gzip
import json
import os
import pathlib
import re
import signal
import ssl
import socket
import subprocess
import sys
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("QV_BUILD_DIR", ROOT / "build"))
CAPTURE = BUILD / "bin" / "quorvel-capture"
BAKE = BUILD / "bin" / "quorvel-bake"
USD_CHECK = BUILD / "bin" / "quorvel-usd-check"
TINYUSDZ = ROOT / ".deps" / "tinyusdz" / "node_modules" / "tinyusdz"
TINYUSDZ_READER = ROOT / "tools" / "bake" / "check" / "read_with_tinyusdz.mjs"
PLANT_MODEL = ROOT / "tools" / "simulator" / "models" / "plant.json"
DEMO = ROOT / "examples" / "demo" / "demo.py"

pytestmark = pytest.mark.skipif(not CAPTURE.exists() or not BAKE.exists(),
                                reason=f"the capture tools are not built in {BUILD}")


# --- helpers ----------------------------------------------------------------------------------

def capture(simulator, out, seconds):
    result = subprocess.run([str(CAPTURE), "--host", "127.0.0.1", "--port", str(simulator.port),
                             "--password", simulator.password, "--seconds", str(seconds),
                             "--out", str(out)], capture_output=True, text=True, timeout=seconds + 60)
    assert result.returncode == 0, result.stderr + result.stdout
    assert out.exists() and not pathlib.Path(str(out) + ".partial").exists()
    return result


def read_capture(path):
    """(header, [(t, frame document)]) of a complete capture file."""
    opener = gzip.open if path.read_bytes()[:2] == b"\x1f\x8b" else open
    with opener(path, "rt") as handle:
        lines = handle.read().splitlines()
    records = [json.loads(line) for line in lines[1:]]
    return json.loads(lines[0]), [(r["t"], r["frame"]) for r in records]


def scene_after(scene, frame):
    """A client's picture of the scene after applying one frame document (written here, apart
    from the simulator's own code): statics, ids and element values per population."""
    if frame["id"] == -1:
        return scene
    scene = {"statics": {}, "pops": {}} if frame["fullFrame"] else json.loads(json.dumps(scene))
    statics = scene["statics"]
    for kind in ("staticsAttributes", "staticsVariants"):
        for e in frame[kind]:
            statics[f"{kind}|{e['path']}|{e['fieldName']}"] = e["value"]
    for pop in frame["populations"]:
        state = scene["pops"].setdefault(pop["path"], {"ids": [], "values": {}})
        state["ids"] = sorted(pop["ids"])
        for kind in ("attributes", "variants"):
            for e in pop[kind]:
                state["values"][f"{kind}|{e['id']}|{e['path']}|{e['fieldName']}"] = e["value"]
        state["values"] = {k: v for k, v in state["values"].items()
                           if k.split("|")[1].startswith("/") or k.split("|")[1] in state["ids"]}
    return scene


def captured_states(frames):
    states, scene = [], {"statics": {}, "pops": {}}
    for _, frame in frames:
        scene = scene_after(scene, frame)
        states.append(json.dumps(scene, sort_keys=True))
    return states


def fetch(port, target):
    """One exchange as the connector makes it: TLS 1.2, HTTP/1.0, the body."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with context.wrap_socket(raw) as conn:
            conn.sendall(f"GET {target} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n".encode())
            data = b""
            while chunk := conn.recv(65536):
                data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.0 200"), head
    return body


def connect(simulator):
    return fetch(simulator.port, f"/connect?version=2&password={simulator.password}").decode()[3:]


def numbers(text):
    return [float(n) for n in re.findall(r"-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?", text)]


@pytest.fixture(scope="module")
def plant_capture(tmp_path_factory):
    """Four seconds of the bundled plant, gzip-compressed, captured once for the module."""
    from simulator.simtools import Simulator
    workdir = tmp_path_factory.mktemp("plant")
    path = workdir / "plant.jsonl.gz"
    with Simulator(workdir, password="pw") as live:
        capture(live, path, 4)
    return path


# --- capture ----------------------------------------------------------------------------------

def test_capture_holds_every_frame_with_its_time_id_and_kind(plant_capture):
    header, frames = read_capture(plant_capture)
    assert header["format"] == "quorvel-capture" and header["version"] == 1
    assert header["sceneParams"]["scenePath"] == "/Scenes/Plant.usd"
    assert len(frames) > 60  # about 33 per second
    times = [t for t, _ in frames]
    assert times == sorted(times)
    ids = [f["id"] for _, f in frames]
    assert ids == list(range(ids[0], ids[0] + len(ids)))  # no frame lost
    assert frames[0][1]["fullFrame"] and not any(f["fullFrame"] for _, f in frames[1:])


def test_capture_after_gaps_asks_for_full_frames_and_records_them(simulator_factory, tmp_path):
    sim = simulator_factory("--frame-gap", "3")
    path = tmp_path / "gaps.jsonl"
    result = capture(sim, path, 2)
    _, frames = read_capture(path)
    ids = [f["id"] for _, f in frames]
    gaps = [i for i in range(1, len(ids)) if ids[i] != ids[i - 1] + 1]
    assert gaps, ids
    # Every gap is followed by a full frame, which the capture asked for, as the session does.
    for index in [i for i in gaps if i + 2 < len(ids)]:  # a gap at the very end has no "after"
        assert any(f["fullFrame"] for _, f in frames[index + 1:index + 3]), ids[index - 1:index + 3]
    assert any("fullframe=true" in target for target in sim.targets()[3:])
    assert re.search(r"\b[1-9]\d* gaps\b", result.stdout), result.stdout


# --- replay -----------------------------------------------------------------------------------

def test_replay_serves_the_captured_states_in_order(simulator_factory, plant_capture, tmp_path):
    _, frames = read_capture(plant_capture)
    states = captured_states(frames)
    sim = simulator_factory("--replay", plant_capture, "--replay-once")
    again = tmp_path / "again.jsonl"
    capture(sim, again, 3)
    _, replayed = read_capture(again)
    assert len(replayed) > 30
    position = 0
    for state in captured_states(replayed):
        assert state in states[position:], "a replayed state the capture never held, or out of order"
        position = states.index(state, position)


def test_replay_late_joiner_and_missed_frames_recover_from_full_frames(simulator_factory,
                                                                      plant_capture):
    _, frames = read_capture(plant_capture)
    states = captured_states(frames)
    sim = simulator_factory("--replay", plant_capture, "--frame-gap", "2")
    time.sleep(1.5)  # join late: the first trucks are long created
    key = connect(sim)
    scene, last_id, checked = None, None, 0
    deadline = time.monotonic() + 10
    while checked < 8 and time.monotonic() < deadline:
        full = scene is None
        frame = json.loads(fetch(sim.port, f"/omni_frame?authKey={key}&fullframe={'true' if full else 'false'}"))
        time.sleep(0.03)
        if frame["id"] == -1:
            continue
        if full:
            assert frame["fullFrame"]
        elif frame["id"] != last_id + 1:
            scene = None  # a missed frame: ask for a full frame, as the connector does
            continue
        scene = scene_after(scene or {"statics": {}, "pops": {}}, frame)
        last_id = frame["id"]
        assert json.dumps(scene, sort_keys=True) in states
        checked += 1
    assert checked == 8


def test_replay_draws_on_the_connector_through_the_demo(plant_capture, tmp_path):
    out = tmp_path / "demo.usda"
    result = subprocess.run([sys.executable, str(DEMO), "--replay", str(plant_capture),
                             "--seconds", "3", "--out", str(out)],
                            env={**os.environ, "PYTHONPATH": str(BUILD / "lib")},
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    drawn = int(re.search(r"frames drawn:\s+(\d+)", result.stdout).group(1))
    assert drawn > 30, result.stdout
    assert "QV_Session" in out.read_text()  # the connector drew the replay on the stage


@pytest.mark.parametrize("content", ["", "not a capture\n", "header-only"], ids=["empty-file", "no-header", "no-frames"])
def test_empty_capture_is_refused_by_replay_and_bake(simulator_factory, plant_capture, tmp_path, content):
    path = tmp_path / "empty.jsonl"
    if content == "header-only":
        header = read_capture(plant_capture)[0]
        content = json.dumps(header) + "\n"
    path.write_text(content)
    out = tmp_path / "out.usda"
    result = subprocess.run([str(BAKE), str(path), str(out)], capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    assert "nothing written" in result.stderr
    assert not out.exists() and not pathlib.Path(str(out) + ".partial").exists()
    with pytest.raises(RuntimeError, match="did not start"):
        simulator_factory("--replay", path)


@pytest.mark.parametrize("compressed", [False, True], ids=["plain", "gzip"])
def test_truncated_capture_is_reported_and_the_rest_is_used(simulator_factory, plant_capture, tmp_path, compressed):
    with gzip.open(plant_capture, "rb") as handle:
        data = handle.read()
    cut = data[:data.rindex(b"\n", 0, len(data) - 1) + 40]  # the last line cut short
    whole_frames = cut.count(b"\n") - 1
    path = tmp_path / ("cut.jsonl.gz" if compressed else "cut.jsonl")
    if compressed:
        packed = gzip.compress(cut)
        path.write_bytes(packed[:len(packed) - 8])  # no gzip trailer either: a killed writer
    else:
        path.write_bytes(cut)
    out = tmp_path / "cut.usda"
    result = subprocess.run([str(BAKE), str(path), str(out)], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert "cut off" in result.stderr or "ends early" in result.stderr
    assert f"bake: {whole_frames} frames" in result.stdout
    sim = simulator_factory("--replay", path)
    assert re.search(r"cut off|ends early", sim.stderr_text())
    assert f"{whole_frames} frames" in sim.stderr_text()


# --- bake, read back by two independent readers -----------------------------------------------

def read_back(baked):
    """What each available reader reads from the baked layer: {reader: document}."""
    readers = {}
    if not (TINYUSDZ / "tinyusdz.js").exists():
        pytest.fail(f"TinyUSDZ is not installed in {TINYUSDZ}: run scripts/install-tinyusdz.sh")
    result = subprocess.run(["node", str(TINYUSDZ_READER), str(TINYUSDZ), str(baked)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    readers["tinyusdz"] = json.loads(result.stdout)
    if USD_CHECK.exists():
        result = subprocess.run([str(USD_CHECK), str(baked)], capture_output=True, text=True, timeout=120)
        assert result.returncode == 0, result.stderr
        # The file is whole: every reference resolves within it (the built-in shapes included).
        assert "Could not open asset" not in result.stderr and "Unresolved" not in result.stderr, \
            result.stderr[:2000]
        readers["usd"] = json.loads(result.stdout)
    return readers


def value_at(series, code):
    """The value text in force at a time code: the last sample at or before it. Runs of equal
    values keep only their ends, and every other sample is at a frame time, so no value between
    two different samples is ever asked for. Readers print times rounded to a few digits."""
    times = [t for t in series if float(t) <= code + 2e-3]
    assert times, (code, list(series)[:5])
    return series[max(times, key=float)]


@pytest.mark.parametrize("fps", [None, 10], ids=["per-frame", "resampled"])
def test_bake_reads_back_with_the_capture_times_and_values(plant_capture, tmp_path, fps):
    _, frames = read_capture(plant_capture)
    out = tmp_path / "plant.usda"
    command = [str(BAKE), str(plant_capture), str(out), "--model", str(PLANT_MODEL)]
    if fps:
        command += ["--fps", str(fps)]
    result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    t0 = frames[0][0]
    span = frames[-1][0] - t0
    for reader, layer in read_back(out).items():
        meta = layer["metadata"]
        rate = meta["timeCodesPerSecond"]
        if fps:
            assert rate == fps
            assert meta["endTimeCode"] == pytest.approx(int(span * fps + 1e-9), abs=1e-6), reader
        else:
            assert rate == round((len(frames) - 1) / span)
            assert meta["endTimeCode"] == pytest.approx(span * rate, abs=1e-3), reader
        prims = layer["prims"]
        # The captured state at each sample time, as the capture held it, against the layer.
        scene, index = {"statics": {}, "pops": {}}, 0
        codes = ([j for j in range(0, int(span * fps + 1e-9) + 1)] if fps
                 else [(t - t0) * rate for t, _ in frames])
        checked = 0
        for code in codes[::7]:
            while index < len(frames) and (frames[index][0] - t0) * rate <= code + 1e-6:
                scene = scene_after(scene, frames[index][1])
                index += 1
            angle = scene["statics"]["staticsAttributes|/World/Plant/Gate|qv:angle"]
            gate = prims["/World/Plant/Gate"]["attributes"]["qv:angle"]
            assert numbers(value_at(gate, code)) == pytest.approx([float(angle)], abs=1e-3), reader
            trucks = scene["pops"]["/World/Trucks/"]
            for truck in [i for i in trucks["ids"] if not i.startswith("/")][:2]:
                position = trucks["values"][f"attributes|{truck}||position"]
                baked = prims[f"/World/Trucks/{truck}"]["attributes"]
                matrix = numbers(value_at(baked["xformOp:transform"], code))
                assert matrix == pytest.approx(numbers(position.split(":")[-1]), abs=1e-4), reader
                visibility = trucks["values"].get(f"attributes|{truck}||visibility", "inherited")
                assert visibility in value_at(baked["visibility"], code), reader
                checked += 1
        assert checked > 10, reader
        for _, frame in frames[index:]:
            scene = scene_after(scene, frame)
        # Elements that left during the capture are invisible at its end.
        ends = {p: a["visibility"] for p, a in ((p, v["attributes"]) for p, v in prims.items())
                if "visibility" in a}
        gone = [p for p in ends if p.rpartition("/")[2] not in
                set(scene["pops"]["/World/Trucks/"]["ids"]) | set(scene["pops"]["/World/Pallets/"]["ids"])]
        for path in gone:
            last = max(ends[path], key=float)
            assert "invisible" in ends[path][last], (reader, path)



# --- what a viewer draws ------------------------------------------------------------------------

# The schema types whose prims a viewer draws (gprims).
GPRIM_TYPES = {"Cube", "Sphere", "Cylinder", "Cone", "Capsule", "Plane", "Mesh", "Points",
               "BasisCurves", "NurbsCurves", "NurbsPatch", "HermiteCurves", "TetMesh"}


@pytest.fixture(scope="module")
def plant_capture_8s(tmp_path_factory):
    """Eight seconds of the bundled plant, as a new user records it."""
    from simulator.simtools import Simulator
    workdir = tmp_path_factory.mktemp("plant8")
    path = workdir / "plant8.jsonl.gz"
    with Simulator(workdir, password="pw") as live:
        capture(live, path, 8)
    return path


def test_baked_plant_draws_moving_shapes(plant_capture_8s, tmp_path):
    out = tmp_path / "plant.usda"
    result = subprocess.run([str(BAKE), str(plant_capture_8s), str(out), "--model", str(PLANT_MODEL)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    readers = read_back(out)
    # TinyUSDZ, with the references composed: defined prims of a drawable type, and whether their
    # transform differs between its first and its last sample.
    prims = readers["tinyusdz"]["prims"]
    drawn = {p: v for p, v in prims.items() if v.get("specifier") == "def" and v.get("type") in GPRIM_TYPES}
    moving = [p for p, v in drawn.items()
              if "xformOp:transform" in v["attributes"] and
              len(set(v["attributes"]["xformOp:transform"].values())) > 1]
    assert len(drawn) >= 10, {p: (v.get("specifier"), v.get("type")) for p, v in prims.items()}
    assert len(moving) >= 3, moving
    if "usd" in readers:
        # The real library: a default traversal with instance proxies, world transforms at the
        # first and the last time code.
        drawable = readers["usd"]["drawable"]
        assert len(drawable) >= 10, readers["usd"]["prims"].keys()
        assert sum(numbers(d["first"]) != numbers(d["last"]) for d in drawable.values()) >= 3


# --- outputs that harm nothing -----------------------------------------------------------------

def small_capture(plant_capture, path, frames=20, times=None, line_for=None):
    """A plain capture of the plant capture's first frames; `times` replaces their "t" values
    (texts, written as they are), `line_for(index, line)` may change a frame line."""
    header, records = read_capture(plant_capture)
    lines = [json.dumps(header)]
    for index, (t, frame) in enumerate(records[:frames]):
        text = times[index] if times else repr(t)
        line = f'{{"t":{text},"id":{frame["id"]},"fullFrame":{json.dumps(frame["fullFrame"])},"frame":{json.dumps(frame)}}}'
        lines.append(line_for(index, line) if line_for else line)
    path.write_text("\n".join(lines) + "\n")
    return path


def test_bake_refuses_to_write_over_its_own_capture(plant_capture, tmp_path):
    source = small_capture(plant_capture, tmp_path / "cap.jsonl")
    original = source.read_bytes()
    os.link(source, tmp_path / "hard.jsonl")
    (tmp_path / "soft.jsonl").symlink_to(source)
    for out in (source, tmp_path / "hard.jsonl", tmp_path / "soft.jsonl"):
        for extra in ([], ["--force"]):
            result = subprocess.run([str(BAKE), str(source), str(out), *extra],
                                    capture_output=True, text=True, timeout=60)
            assert result.returncode == 1, (out, extra, result.stdout)
            assert "is the input" in result.stderr, result.stderr
            assert source.read_bytes() == original


def run_tool(tool, out, extra, plant_capture, tmp_path):
    """quorvel-bake or quorvel-capture writing to `out`; the capture needs no simulator here,
    since the output is checked before it connects (nothing listens on port 9)."""
    if tool == "bake":
        command = [str(BAKE), str(small_capture(plant_capture, tmp_path / "in.jsonl")), str(out)]
    else:
        command = [str(CAPTURE), "--host", "127.0.0.1", "--port", "9", "--password", "pw",
                   "--seconds", "1", "--out", str(out)]
    return subprocess.run(command + extra, capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("tool", ["bake", "capture"])
def test_existing_outputs_are_replaced_only_when_safe(plant_capture, tmp_path, tool):
    victim = tmp_path / "victim.txt"
    victim.write_text("keep me")
    cases = {  # name: (make the thing at the output path, message)
        "regular file": (lambda p: p.write_text("old"), "pass --force"),
        "symbolic link": (lambda p: p.symlink_to(victim), "not a regular file"),
        "pipe": (lambda p: os.mkfifo(p), "not a regular file"),
        "folder": (lambda p: p.mkdir(), "not a regular file"),
    }
    for name, (make, message) in cases.items():
        out = tmp_path / f"{name.replace(' ', '-')}.out"
        make(out)
        before = os.lstat(out)
        result = run_tool(tool, out, ["--force"] if name != "regular file" else [], plant_capture, tmp_path)
        assert result.returncode == 1, (name, result.stdout, result.stderr)
        assert message in result.stderr, (name, result.stderr)
        after = os.lstat(out)
        assert (after.st_ino, after.st_mode) == (before.st_ino, before.st_mode), name
        assert victim.read_text() == "keep me"
    # A planted NAME.partial link is not followed, and not replaced either.
    out = tmp_path / "planted.out"
    pathlib.Path(str(out) + ".partial").symlink_to(victim)
    result = run_tool(tool, out, [], plant_capture, tmp_path)
    assert result.returncode == 1 and ".partial exists" in result.stderr, result.stderr
    assert victim.read_text() == "keep me" and not out.exists()


def test_bake_replaces_a_regular_file_with_force(plant_capture, tmp_path):
    out = tmp_path / "old.usda"
    out.write_text("old")
    result = run_tool("bake", out, ["--force"], plant_capture, tmp_path)
    assert result.returncode == 0, result.stderr
    assert out.read_text().startswith("#usda 1.0")
    assert not pathlib.Path(str(out) + ".partial").exists()


# --- hostile captures --------------------------------------------------------------------------

def bake(capture_path, out, *extra, timeout=60):
    return subprocess.run([str(BAKE), str(capture_path), str(out), *extra],
                          capture_output=True, text=True, timeout=timeout)


def test_an_endless_line_is_refused_with_bounded_memory(plant_capture, tmp_path):
    header, _ = read_capture(plant_capture)
    path = tmp_path / "bomb.jsonl.gz"
    with gzip.open(path, "wb", compresslevel=1) as handle:
        handle.write((json.dumps(header) + "\n").encode())
        handle.write(b'{"t":0,"id":0,"fullFrame":true,"frame":{"x":"')
        block = b"a" * (1 << 20)
        for _ in range(64):  # a 64 MiB line: far beyond any frame the connector accepts
            handle.write(block)
        handle.write(b'"}}\n')
    out = tmp_path / "bomb.usda"
    with open(tmp_path / "stderr", "w+") as stderr:
        process = subprocess.Popen([str(BAKE), str(path), str(out)], stdout=subprocess.DEVNULL,
                                   stderr=stderr)
        _, status, usage = os.wait4(process.pid, 0)  # this child's own peak memory
        process.returncode = os.waitstatus_to_exitcode(status)
        stderr.seek(0)
        message = stderr.read()
    assert process.returncode == 1, message
    assert re.search(r"line 2 is longer than \d+ bytes", message), message
    assert usage.ru_maxrss < 64 * 1024, usage.ru_maxrss  # KiB: the line is never held whole
    assert not out.exists() and not pathlib.Path(str(out) + ".partial").exists()


@pytest.mark.parametrize("times,extra,message", [
    (["0", "0.5", "1e18"], ["--fps", "10"], "more than 10000000 samples"),
    (["0", "1", "0.5", "2"], [], "line 4: the frame time 0.5 s is before"),
    (["0", "-60"], [], "line 3: the frame time -60 s is before"),
], ids=["absurdly-late", "backwards", "negative"])
def test_absurd_times_are_refused(plant_capture, tmp_path, times, extra, message):
    path = small_capture(plant_capture, tmp_path / "times.jsonl", frames=len(times), times=times)
    out = tmp_path / "times.usda"
    result = bake(path, out, *extra)
    assert result.returncode == 1, result.stdout
    assert message in result.stderr, result.stderr
    assert not out.exists() and not pathlib.Path(str(out) + ".partial").exists()


@pytest.mark.parametrize("fps", [[], ["--fps", "10"]], ids=["per-frame", "resampled"])
def test_an_infinite_time_ends_the_frames_like_a_damaged_line(plant_capture, tmp_path, fps):
    path = small_capture(plant_capture, tmp_path / "inf.jsonl", frames=4, times=["0", "0.5", "1e999", "2"])
    out = tmp_path / "inf.usda"
    result = bake(path, out, *fps)
    assert result.returncode == 0, result.stderr
    assert "line 4 has a time that is not a finite number" in result.stderr, result.stderr
    assert "bake: 2 frames over 0.50 s" in result.stdout, result.stdout
    assert re.search(r"endTimeCode = (\d+(\.\d+)?)\n", out.read_text())


def test_a_nul_byte_is_blamed_on_its_own_line(plant_capture, tmp_path):
    path = small_capture(plant_capture, tmp_path / "nul.jsonl", frames=5,
                         line_for=lambda i, line: "\0" + line if i == 2 else line)
    result = bake(path, tmp_path / "nul.usda")
    assert "line 4 is not a frame record" in result.stderr, result.stderr
    assert "bake: 2 frames" in result.stdout, result.stdout


def test_repeated_faults_are_summarised(plant_capture, tmp_path):
    def extra_attribute(index, line):
        record = json.loads(line)
        for pop in record["frame"]["populations"]:
            pop["attributes"] += [{"id": i, "path": "", "fieldName": "qv:nosuch", "value": "1"}
                                  for i in pop["ids"] if not i.startswith("/")]
        return json.dumps(record)
    path = small_capture(plant_capture, tmp_path / "faults.jsonl", frames=10, line_for=extra_attribute)
    result = bake(path, tmp_path / "faults.usda")
    assert result.returncode == 0, result.stderr
    output = result.stdout + result.stderr
    assert output.count("Attribute was not found: qv:nosuch") == 2, output  # the first, the sum
    count = int(re.search(r"(\d+) times: INFO: Attribute was not found: qv:nosuch", output).group(1))
    assert count >= 3, output


def test_an_interrupted_bake_leaves_nothing(plant_capture, tmp_path):
    header, records = read_capture(plant_capture)
    path = tmp_path / "long.jsonl"
    with open(path, "w") as handle:  # the capture over and over: a bake of a minute or more
        handle.write(json.dumps(header) + "\n")
        for lap in range(300):
            for t, frame in records:
                frame = dict(frame, id=frame["id"] + lap * len(records))
                record = {"t": lap * 10 + t, "id": frame["id"], "fullFrame": frame["fullFrame"], "frame": frame}
                handle.write(json.dumps(record) + "\n")
    out = tmp_path / "long.usda"
    partial = pathlib.Path(str(out) + ".partial")
    process = subprocess.Popen([str(BAKE), str(path), str(out)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 30
        while not partial.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert partial.exists()
        time.sleep(0.1)  # well inside the bake, which takes seconds
        process.send_signal(signal.SIGINT)
        _, stderr = process.communicate(timeout=30)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode != 0
    assert "interrupted" in stderr, stderr
    assert not partial.exists() and not out.exists()


# --- errors that say what is wrong -------------------------------------------------------------

@pytest.mark.parametrize("tool", [CAPTURE, BAKE], ids=["capture", "bake"])
def test_help_and_version(tool):
    for flag in ("--help", "-h"):
        result = subprocess.run([str(tool), flag], capture_output=True, text=True, timeout=30)
        assert result.returncode == 0 and "usage:" in result.stdout and "--force" in result.stdout
    result = subprocess.run([str(tool), "--version"], capture_output=True, text=True, timeout=30)
    assert result.returncode == 0
    assert re.fullmatch(rf"{tool.name} \d+\.\d+(\.\d+)*\n", result.stdout), result.stdout


@pytest.mark.parametrize("port", ["abc", "0", "65536", "-1", "80x"])
def test_capture_refuses_a_bad_port(tmp_path, port):
    result = subprocess.run([str(CAPTURE), "--host", "127.0.0.1", "--port", port, "--password", "pw",
                             "--out", str(tmp_path / "c.jsonl")], capture_output=True, text=True, timeout=30)
    assert result.returncode == 2 and "--port" in result.stderr, result.stderr


@pytest.mark.parametrize("tool", ["bake", "capture"])
def test_an_unusable_output_folder_is_found_before_any_work(plant_capture, tmp_path, tool):
    started = time.monotonic()
    result = run_tool(tool, tmp_path / "no" / "such" / "out.file", [], plant_capture, tmp_path)
    assert result.returncode == 1
    assert "the output folder" in result.stderr and "does not exist" in result.stderr, result.stderr
    assert "refused" not in result.stderr  # the capture did not even try to connect
    assert time.monotonic() - started < 30


def password_file(tmp_path, password):
    path = tmp_path / "password"
    path.write_text(password + "\n")
    return path


def test_capture_takes_the_password_from_the_environment_or_a_file(simulator_factory, tmp_path):
    sim = simulator_factory(password="s3cret word")
    base = [str(CAPTURE), "--host", "127.0.0.1", "--port", str(sim.port), "--seconds", "1"]
    runs = {
        "environment": (["--out", str(tmp_path / "env.jsonl")], {"QV_PASSWORD": "s3cret word"}),
        "file": (["--password-file", str(password_file(tmp_path, "s3cret word")),
                  "--out", str(tmp_path / "file.jsonl")], {}),
    }
    for name, (extra, env) in runs.items():
        environment = {k: v for k, v in os.environ.items() if k != "QV_PASSWORD"}
        result = subprocess.run(base + extra, capture_output=True, text=True, timeout=60,
                                env={**environment, **env})
        assert result.returncode == 0, (name, result.stderr)
        assert re.search(r"capture: [1-9]\d* frames", result.stdout), (name, result.stdout)
    help_text = subprocess.run([str(CAPTURE), "--help"], capture_output=True, text=True).stdout
    assert "QV_PASSWORD" in help_text and "--password-file" in help_text


def make_certificate(tmp_path):
    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-subj", "/CN=not-a-simulator", "-days", "1", "-keyout", str(key),
                    "-out", str(cert)], check=True, capture_output=True, timeout=60)
    return cert, key


def test_capture_says_why_it_cannot_connect(simulator_factory, server_factory, tmp_path):
    free = socket.socket()
    free.bind(("127.0.0.1", 0))
    free_port = free.getsockname()[1]
    free.close()  # nothing listens there now

    plain_port = server_factory("not_a_simulator.py", "plain")
    https_port = server_factory("not_a_simulator.py", "https", *make_certificate(tmp_path))
    sim = simulator_factory(password="right")
    cases = {  # name: (host, port, password, message)
        "refused": ("127.0.0.1", free_port, "pw", "connection refused"),
        "host not found": ("no-such-host.invalid", 443, "pw", "host no-such-host.invalid not found"),
        "tls": ("127.0.0.1", plain_port, "pw", "TLS failure"),
        "password": ("127.0.0.1", sim.port, "wrong", "refused the password"),
        "protocol": ("127.0.0.1", https_port, "pw", "not as a simulator of this protocol"),
    }
    for name, (host, port, password, message) in cases.items():
        result = subprocess.run([str(CAPTURE), "--host", host, "--port", str(port), "--password-file",
                                 str(password_file(tmp_path, password)), "--seconds", "1",
                                 "--out", str(tmp_path / f"{name}.jsonl")],
                                capture_output=True, text=True, timeout=60)
        assert result.returncode == 1, (name, result.stdout)
        assert message in result.stderr, (name, result.stderr)
        assert not list(tmp_path.glob(f"{name}.jsonl*")), name


# --- a capture that saw little or nothing ------------------------------------------------------

def test_a_capture_without_frames_fails_and_writes_nothing(simulator_factory, tmp_path):
    sim = simulator_factory()
    out = tmp_path / "none.jsonl"
    result = subprocess.run([str(CAPTURE), "--host", "127.0.0.1", "--port", str(sim.port),
                             "--password", sim.password, "--seconds", "1e-9", "--out", str(out)],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 1, result.stdout
    assert "no frame was captured" in result.stderr
    assert not out.exists() and not pathlib.Path(str(out) + ".partial").exists()


def test_a_capture_that_loses_its_simulator_says_so(simulator_factory, tmp_path):
    sim = simulator_factory()
    out = tmp_path / "lost.jsonl"
    process = subprocess.Popen([str(CAPTURE), "--host", "127.0.0.1", "--port", str(sim.port),
                                "--password", sim.password, "--seconds", "5", "--out", str(out)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(1.5)
    sim.stop()
    stdout, stderr = process.communicate(timeout=60)
    assert process.returncode == 0, stderr
    said = re.search(r"did not answer for ([\d.]+) s", stderr)
    assert said, stderr + stdout
    lost = float(said.group(1))
    assert 2.0 < lost < 4.5, stderr
    assert re.search(r"[\d.]+ s disconnected", stdout), stdout


def test_baked_elements_draw_their_asset_references(plant_capture, tmp_path):
    """An element referencing an asset file takes that asset's drawable type, as it takes a
    built-in shape's."""
    (tmp_path / "truck.usda").write_text(
        '#usda 1.0\n(\n    defaultPrim = "Truck"\n)\n\ndef Mesh "Truck"\n{\n'
        '    point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]\n'
        '    int[] faceVertexCounts = [3]\n    int[] faceVertexIndices = [0, 1, 2]\n}\n')
    source = small_capture(plant_capture, tmp_path / "assets.jsonl", frames=30)
    lines = source.read_text().split("\n")
    header = json.loads(lines[0])
    for pop in header["sceneParams"]["popAssets"]:
        pop["popAssets"] = ["truck.usda"]
    lines[0] = json.dumps(header)
    source.write_text("\n".join(lines))
    out = tmp_path / "assets.usda"
    result = bake(source, out)
    assert result.returncode == 0, result.stderr
    text = out.read_text()
    elements = re.findall(r'^\s*def (\w+ )?"(\w+)" \(\n\s*prepend references = \[@truck\.usda@\]', text, re.M)
    assert elements and all(kind is None or kind == "" for kind, _ in elements), elements
    if USD_CHECK.exists():
        result = subprocess.run([str(USD_CHECK), str(out)], capture_output=True, text=True, timeout=120)
        assert result.returncode == 0, result.stderr
        drawable = json.loads(result.stdout)["drawable"]
        assert len(drawable) >= len(elements) >= 3, (drawable.keys(), elements)
        assert {d["type"] for d in drawable.values()} == {"Mesh"}
