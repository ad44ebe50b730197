"""Capture, replay and bake end to end: quorvel-capture against the reference simulator, the
simulator's --replay of the capture, and quorvel-bake read back by two independent USD readers
(TinyUSDZ from npm, and the real USD library where the build has it)."""

import gzip
import json
import os
import pathlib
import re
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
    from simtools import Simulator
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

