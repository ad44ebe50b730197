"""The browser viewer of baked captures, run as users run it: quorvel-view serving the page on
loopback, and its headless pictures in Chromium (the page's report says where it drew each
element). The layers are a hand-written one with known positions and a bake of the bundled
plant."""

import json
import os
import pathlib
import queue
import signal
import subprocess
import sys
import threading
import urllib.error
import urllib.request

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("QV_BUILD_DIR", ROOT / "build"))
VIEW = BUILD / "bin" / "quorvel-view"
CAPTURE = BUILD / "bin" / "quorvel-capture"
BAKE = BUILD / "bin" / "quorvel-bake"
USD_CHECK = BUILD / "bin" / "quorvel-usd-check"
CHROMIUM = pathlib.Path("/usr/bin/chromium")
TINYUSDZ = ROOT / ".deps" / "tinyusdz" / "node_modules" / "tinyusdz"
TINYUSDZ_READER = ROOT / "tools" / "bake" / "check" / "read_with_tinyusdz.mjs"
PLANT_MODEL = ROOT / "tools" / "simulator" / "models" / "plant.json"
ELEMENTS = pathlib.Path(__file__).parent / "data" / "viewer_elements.usda"
BACKGROUND = (0x2B, 0x30, 0x38)  # the page's scene background
ERROR_BOX = (0x7A, 0x1F, 0x1F)

from png_image import PngImage, share_differing  # noqa: E402 (tests/support, see pytest.ini)

pytestmark = [
    pytest.mark.skipif(not os.access(CHROMIUM, os.X_OK),
                       reason="Debian's chromium is not installed (scripts/install-viewer.sh "
                              "installs it)"),
    pytest.mark.skipif(not VIEW.exists(), reason=f"quorvel-view is not configured in {BUILD}"),
]


def picture(layer, out, time=None, size=None):
    """Runs quorvel-view --screenshot: (result, the page's report or None, out)."""
    report = out.with_suffix(".json")
    command = [str(VIEW), str(layer), "--screenshot", str(out), "--report", str(report)]
    if time is not None:
        command += ["--time", repr(time)]
    if size:
        command += ["--size", size]
    result = subprocess.run(command, capture_output=True, text=True, timeout=240)
    return result, (json.loads(report.read_text()) if report.exists() else None), out


def drawn(report):
    return {e["path"]: e for e in report["elements"]}


def usd_world_positions(layer):
    """{path: {time: (x, y, z)}} of the world matrices the real USD library computes, or None
    where this build has no quorvel-usd-check."""
    if not USD_CHECK.exists():
        return None
    result = subprocess.run([str(USD_CHECK), str(layer)], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    positions = {}
    for path, prim in json.loads(result.stdout)["prims"].items():
        for time, matrix in prim.get("world", {}).items():
            numbers = [float(n) for n in matrix.replace("(", " ").replace(")", " ")
                       .replace(",", " ").split()]
            positions.setdefault(path, {})[float(time)] = tuple(numbers[12:15])
    return positions


def majority_colour(image, x, y, reach=2):
    """The most common colour around (x, y): a grid line through the point does not decide."""
    colours = {}
    for dy in range(-reach, reach + 1):
        for dx in range(-reach, reach + 1):
            px = min(max(int(x) + dx, 0), image.width - 1)
            py = min(max(int(y) + dy, 0), image.height - 1)
            colour = image.pixel(px, py)
            colours[colour] = colours.get(colour, 0) + 1
    return max(colours, key=colours.get)


# --- a layer with known positions -----------------------------------------------------------

@pytest.fixture(scope="module")
def element_pictures(tmp_path_factory):
    folder = tmp_path_factory.mktemp("elements")
    return {t: picture(ELEMENTS, folder / f"t{t}.png", t) for t in (0, 25, 75)}


# time code -> {element: (world position, shape, visible)}; the parent's translation (0, 0, 50)
# of pallet1 must not show (its samples are world matrices).
KNOWN = {
    25: {"/World/Pallets/pallet1": ((-2, 0, 0), "box", True),
         "/World/ball": ((0, 0, 3), "sphere", True),
         "/World/truck": ((0, 0, -3), "box", True),
         "/World/crate": ((3, 0, -3), "sphere", True),
         "/World/lift": ((-3, 0, -3), "box", True)},
    75: {"/World/Pallets/pallet1": ((2, 0, 0), "box", True),
         "/World/ball": ((0, 0, 3), "sphere", False),
         "/World/truck": ((0, 0, -3), "box", True),
         "/World/crate": ((3, 0, -3), "sphere", True),
         "/World/lift": ((-3, 0, -3), "box", True)},
}


@pytest.mark.parametrize("time", sorted(KNOWN))
def test_each_element_is_drawn_at_its_world_position_with_its_shape_and_visibility(
        element_pictures, time):
    result, report, png = element_pictures[time]
    assert result.returncode == 0, result.stderr
    expected = KNOWN[time]
    shown = sum(1 for _, _, visible in expected.values() if visible)
    assert (report["state"], report["time"], report["total"], report["shown"]) == \
        ("ready", time, len(expected), shown)
    assert f"{shown} of {len(expected)} elements shown" in result.stdout
    elements = drawn(report)
    assert set(elements) == set(expected)
    for path, (position, shape, visible) in expected.items():
        assert elements[path]["position"] == pytest.approx(position, abs=1e-9), path
        assert (elements[path]["shape"], elements[path]["visible"]) == (shape, visible), path
    assert "asset assets/truck.usd" in elements["/World/truck"]["note"]
    # What the page says it drew is on the picture: an element's colour where a visible element
    # stands, the background where the hidden one would be.
    image = PngImage(png)
    for path, element in elements.items():
        colour = majority_colour(image, *element["screen"])
        if element["visible"]:
            assert colour != BACKGROUND, (path, element["screen"])
        else:
            assert colour == BACKGROUND, (path, element["screen"], colour)


def test_positions_match_the_world_matrices_of_the_real_usd_library(element_pictures):
    usd = usd_world_positions(ELEMENTS)
    if usd is None:
        pytest.skip("quorvel-usd-check is built only against the real USD (build-usd)")
    _, report, _ = element_pictures[0]
    compared = 0
    for path, element in drawn(report).items():
        if 0.0 in usd.get(path, {}):
            assert element["position"] == pytest.approx(usd[path][0.0], abs=1e-6), path
            compared += 1
    # The truck's asset does not exist: USD leaves it without a type, so not transformable.
    assert compared == 4


def test_pictures_at_the_same_time_code_are_identical_and_at_others_differ(element_pictures,
                                                                        tmp_path):
    _, _, first = element_pictures[25]
    result, _, again = picture(ELEMENTS, tmp_path / "again.png", 25)
    assert result.returncode == 0, result.stderr
    assert share_differing(PngImage(first), PngImage(again)) == 0
    assert share_differing(PngImage(first), PngImage(element_pictures[75][2])) > 0.002


# --- a bake of the bundled plant ------------------------------------------------------------

@pytest.fixture(scope="module")
def plant_bake(tmp_path_factory):
    if not CAPTURE.exists() or not BAKE.exists():
        pytest.skip(f"the capture tools are not built in {BUILD}")
    from simulator.simtools import Simulator
    folder = tmp_path_factory.mktemp("plant")
    capture = folder / "plant.jsonl.gz"
    with Simulator(folder, password="pw") as live:
        result = subprocess.run([str(CAPTURE), "--host", "127.0.0.1", "--port", str(live.port),
                                 "--password", "pw", "--seconds", "5", "--out", str(capture)],
                                capture_output=True, text=True, timeout=90)
        assert result.returncode == 0, result.stderr + result.stdout
    baked = folder / "plant.usda"
    result = subprocess.run([str(BAKE), str(capture), str(baked), "--model", str(PLANT_MODEL)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr + result.stdout
    return baked


def layer_as_tinyusdz_reads_it(layer):
    result = subprocess.run(["node", str(TINYUSDZ_READER), str(TINYUSDZ), str(layer)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def held(samples, time):
    """The value of token samples {time text: value text} at `time`."""
    ordered = sorted((float(t), v) for t, v in samples.items())
    value = ordered[0][1]
    for t, v in ordered:
        if t <= time:
            value = v
    return value.strip('"')


def test_plant_moves_between_time_codes_and_shows_what_the_file_holds(plant_bake, tmp_path):
    layer = layer_as_tinyusdz_reads_it(plant_bake)
    start, end = layer["metadata"]["startTimeCode"], layer["metadata"]["endTimeCode"]
    early, late = start + (end - start) * 0.3, start + (end - start) * 0.7
    shots = {}
    for name, time in (("early", early), ("late", late), ("late again", late)):
        result, report, png = picture(plant_bake, tmp_path / f"{name}.png", time)
        assert result.returncode == 0, result.stderr
        shots[name] = (report, PngImage(png))
    # The trucks go round their loop: a measurable share of the picture changes; the same time
    # code gives the same picture.
    assert share_differing(shots["early"][1], shots["late"][1]) > 0.002
    assert share_differing(shots["late"][1], shots["late again"][1]) == 0
    # The elements (prims with world matrix samples) and the ones visible at each time code, as
    # the file says through a reader apart from the page's.
    elements = {path: prim for path, prim in layer["prims"].items()
                if "xformOp:transform" in prim["attributes"]}
    assert len(elements) >= 5
    for name, time in (("early", early), ("late", late)):
        report = shots[name][0]
        visible = {path for path, prim in elements.items()
                   if held(prim["attributes"].get("visibility", {"0": "inherited"}), time)
                   != "invisible"}
        assert set(drawn(report)) == set(elements)
        assert {p for p, e in drawn(report).items() if e["visible"]} == visible
        assert report["shown"] == len(visible)


def test_plant_positions_match_the_real_usd_library(plant_bake, tmp_path):
    usd = usd_world_positions(plant_bake)
    if usd is None:
        pytest.skip("quorvel-usd-check is built only against the real USD (build-usd)")
    # A time code at which a moving element has a sample of its own.
    path, samples = max(usd.items(), key=lambda item: len(item[1]))
    time = sorted(samples)[len(samples) // 2]
    result, report, _ = picture(plant_bake, tmp_path / "usd.png", time)
    assert result.returncode == 0, result.stderr
    compared = 0
    for element_path, element in drawn(report).items():
        if time in usd.get(element_path, {}):
            assert element["position"] == pytest.approx(usd[element_path][time], abs=1e-3)
            compared += 1
    assert compared >= 1 and path in drawn(report)


# --- the demo's picture of its run ----------------------------------------------------------

DEMO = ROOT / "examples" / "demo" / "demo.py"


def run_demo(folder, seconds="3"):
    return subprocess.run(
        [sys.executable, str(DEMO), "--seconds", seconds, "--out", str(folder / "demo.usda"),
         "--capture", str(folder / "demo.jsonl.gz"), "--bake", str(folder / "demo-baked.usda"),
         "--tools", str(BUILD / "bin")],
        env={**os.environ, "PYTHONPATH": str(BUILD / "lib")}, capture_output=True, text=True,
        timeout=180)


def test_demo_records_and_bakes_what_it_drew_and_the_viewer_draws_it(tmp_path):
    if not CAPTURE.exists() or not BAKE.exists():
        pytest.skip(f"the capture tools are not built in {BUILD}")
    (tmp_path / "demo-baked.usda").write_text("an old bake, replaced\n")
    result = run_demo(tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert f"baked to:            {tmp_path / 'demo-baked.usda'}" in result.stdout
    shot, report, _ = picture(tmp_path / "demo-baked.usda", tmp_path / "demo.png")
    assert shot.returncode == 0, shot.stderr
    assert report["shown"] >= 3 and report["start"] < report["time"] < report["end"]


def test_demo_replaces_no_link_at_its_outputs(tmp_path):
    target = tmp_path / "kept.txt"
    target.write_text("kept\n")
    (tmp_path / "demo.jsonl.gz").symlink_to(target)
    result = run_demo(tmp_path, seconds="1")
    assert result.returncode == 2  # refused before the session starts
    assert "is not a regular file: not replacing it" in result.stdout + result.stderr
    assert target.read_text() == "kept\n"


# --- files it cannot read -------------------------------------------------------------------

DAMAGED = '#usda 1.0\ndef Xform "World" {\n    matrix4d xformOp:transform.timeSamples = {\n' \
          '        0: ( (1, 0, 0\n'


@pytest.mark.parametrize("case, content, message", [
    ("damaged", DAMAGED, "TinyUSDZ cannot read damaged.usda"),
    ("not a layer", "\x00\x01PK binary junk", "TinyUSDZ cannot read not a layer.usda"),
    ("missing", None, "404 Not Found"),
])
def test_a_file_it_cannot_read_shows_the_message_and_fails(tmp_path, case, content, message):
    layer = tmp_path / f"{case}.usda"
    if content is not None:
        layer.write_text(content)
    result, report, png = picture(layer, tmp_path / "error.png", 0)
    assert result.returncode == 1
    assert message in result.stderr
    assert report["state"] == "error" and message in report["error"]
    # The message is on the page, not a blank picture.
    image = PngImage(png)
    assert sum(1 for y in range(0, image.height, 8) for x in range(0, image.width, 8)
               if image.pixel(x, y) == ERROR_BOX) > 100


# --- serving ----------------------------------------------------------------------------------

def read_lines(stream, lines):
    for line in stream:
        lines.put(line)


def test_serves_the_page_the_file_and_nothing_else_on_loopback():
    process = subprocess.Popen([str(VIEW), str(ELEMENTS), "--port", "0"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        lines = queue.Queue()
        threading.Thread(target=read_lines, args=(process.stdout, lines), daemon=True).start()
        address = None
        while address is None:
            line = lines.get(timeout=30)
            if line.startswith("open "):
                address = line.split()[1]
        assert address.startswith("http://127.0.0.1:") and "file=/layer/viewer_elements.usda" \
            in address
        base = address.split("/?")[0]
        with urllib.request.urlopen(address, timeout=10) as page:
            assert b"viewer.js" in page.read()
        with urllib.request.urlopen(base + "/layer/viewer_elements.usda", timeout=10) as layer:
            assert layer.read() == ELEMENTS.read_bytes()
        for script in ("/viewer/viewer.js", "/deps/three/build/three.module.js",
                       "/deps/tinyusdz/tinyusdz.wasm"):
            with urllib.request.urlopen(base + script, timeout=10) as response:
                assert response.status == 200, script
        for outside in ("/deps/three/../../../../../../etc/passwd",
                        "/viewer/%2e%2e/%2e%2e/README.md", "/layer/other.usda"):
            with pytest.raises(urllib.error.HTTPError) as refused:
                urllib.request.urlopen(base + outside, timeout=10)
            assert refused.value.code == 404, outside
    finally:
        process.send_signal(signal.SIGINT)
        assert process.wait(timeout=10) == 0


@pytest.mark.parametrize("args, code, said", [
    (["--help"], 0, "--screenshot OUT.png"),
    ([str(ELEMENTS), "--port", "70000"], 2, "a port is 1..65535"),
    ([str(ELEMENTS), "--screenshot", "x.png", "--time", "inf"], 2, "not a finite number"),
    ([str(ELEMENTS), "--report", "x.json"], 2, "--report goes with --screenshot"),
])
def test_command_line(args, code, said):
    result = subprocess.run([str(VIEW), *args], capture_output=True, text=True, timeout=30)
    assert result.returncode == code
    assert said in result.stdout + result.stderr
