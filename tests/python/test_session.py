"""Whole live sessions through the Python module, against the reference simulator and nginx.

Every wait polls with a bound; nothing here asserts how fast anything is.
"""

import json
import os
import pathlib
import re
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

import embedded_stage as es
from simulator.simtools import PLANT_MODEL, value_from_text

SESSION_ROOT = "/World/QV_Session"
SCENE_PATH = "/Scenes/Plant.usd"
UPDATE_PERIOD = 1.0 / 60.0


# --- helpers ----------------------------------------------------------------------------------

def draw_until(iface, done, timeout=30.0):
    """Calls draw_frame at the application's update rate until done() holds; its last answer."""
    deadline = time.monotonic() + timeout
    while True:
        iface.draw_frame()
        if done():
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(UPDATE_PERIOD)


def wait_until(done, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not done():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def active_pool_prims(stage_id):
    """Live pooled elements: active pool prims (internal reference) under the session root."""
    result = set()
    for path in es.prim_paths(stage_id):
        if path.rpartition("/")[0] == SESSION_ROOT and es.is_active(stage_id, path):
            refs = es.references(stage_id, path)
            if refs and refs[0][0] == "":
                result.add(path)
    return result


def pallets(stage_id):
    """Live elements of the population without a pool: prims at their own element paths."""
    return {p for p in es.prim_paths(stage_id) if p.startswith("/World/Pallets/pallet")}


def paths_of(simulator, path):
    return simulator.targets(path)


def connect(iface, simulator, password=None):
    return iface.prepare(simulator.host, simulator.port,
                         simulator.password if password is None else password)


# --- a whole session --------------------------------------------------------------------------

def test_whole_session_draws_the_model_and_retires_leaving_elements(iface, stage,
                                                                    session_factory):
    simulator = session_factory()

    results = []

    def drawn_and_live():
        results.append(iface.draw_frame())
        return results[-1] and active_pool_prims(stage) and pallets(stage)

    assert wait_until(lambda: drawn_and_live() or time.sleep(UPDATE_PERIOD))
    # The model's values arrive: statics, pooled and pool-less elements, variants.
    model = json.loads(PLANT_MODEL.read_text())
    statics = model["statics"]["attributes"]
    gate_types = {a["name"]: a["type"] for p in model["stage"]["prims"]
                  if p["path"] == "/World/Plant/Gate" for a in p["attributes"]}
    labels = next(a["cycle"] for a in statics if a["fieldName"] == "qv:label")
    assert draw_until(iface, lambda: es.get_runtime_attribute(
        stage, "/World/Plant/Gate", "qv:label") in labels)
    # Every other static value on the gate is one of the model's texts, read as the connector
    # reads it.
    for entry in statics:
        if "cycle" in entry and entry["fieldName"] != "qv:label":
            type_name = gate_types[entry["fieldName"]]
            assert es.get_runtime_attribute(stage, "/World/Plant/Gate", entry["fieldName"]) in [
                value_from_text(type_name, text) for text in entry["cycle"]], entry
    assert es.variant_selection(stage, "/World/Plant/Lamp", "color") in ("red", "green")
    truck = sorted(active_pool_prims(stage))[0]
    assert draw_until(iface, lambda: es.world_matrix(stage, truck) is not None)
    matrix = es.world_matrix(stage, truck)
    assert len(matrix) == 16 and matrix[15] == pytest.approx(1.0)
    assert any(abs(v) > 1.0 for v in matrix[12:15])  # on the loop of radius 20, not at 0
    assert draw_until(iface, lambda: es.get_runtime_attribute(stage, truck, "visibility") in
                      ("inherited", "invisible"))
    # An element addressed by a static id inside a population: an existing prim, moved.
    assert draw_until(iface, lambda: es.world_matrix(stage, "/World/Plant/Forklift") is not None)
    for pallet in pallets(stage):
        assert es.references(stage, pallet) == [("", "/circle")]

    # Elements leave within seconds: pooled ones go back to the pool (inactive), pallets go.
    first_trucks, first_pallets = active_pool_prims(stage), pallets(stage)
    assert draw_until(iface, lambda: first_pallets - pallets(stage))
    assert draw_until(iface, lambda: any(
        path not in active_pool_prims(stage) and path in es.prim_paths(stage)
        for path in first_trucks))
    connected_from = results.index(True)
    assert all(results[connected_from:])

    iface.stop()
    assert SESSION_ROOT not in es.prim_paths(stage)
    assert not [p for p in es.prim_paths(stage) if p.startswith(SESSION_ROOT)]


def test_request_log_shows_the_session_sequence(iface, stage, session_factory):
    simulator = session_factory()
    assert draw_until(iface, lambda: len(paths_of(simulator, "/omni_frame")) >= 4)
    iface.stop()

    entries = simulator.entries()
    targets = [line.split(" ")[1] for line, _ in entries]
    assert targets[0] == "/connect?version=2&password=secret"
    assert len(paths_of(simulator, "/connect")) == 1
    key = re.fullmatch(r"/omni_params\?authKey=([0-9a-f]+)", targets[1]).group(1)
    frames = paths_of(simulator, "/omni_frame")
    assert frames[0] == f"/omni_frame?authKey={key}&fullframe=true"
    assert all(t == f"/omni_frame?authKey={key}&fullframe=false" for t in frames[1:])
    # The first drawing pass after start fetches the scene parameters again.
    assert paths_of(simulator, "/omni_params") == [f"/omni_params?authKey={key}"] * 2
    for line, headers in entries:
        assert line.endswith(" HTTP/1.0")
        assert headers == ["User-Agent: Boost.Beast/347"]


# --frame-gap 3 serves the ids 0, 1, 3, ...: the third frame reveals the gap. With a slow
# simulator the gap is noticed while the next request is already in flight; the full-frame
# request must survive that exchange, so it shows within the first few requests.
@pytest.mark.parametrize("extra, within", [
    (["--frame-gap", "3"], None),
    (["--frame-gap", "3", "--delay", "/omni_frame=0.15"], 8),
], ids=["fast", "slow"])
def test_gap_in_frame_ids_asks_for_a_full_frame(iface, stage, session_factory, capfd, extra,
                                                within):
    simulator = session_factory(*extra)

    def asked_at():
        frames = paths_of(simulator, "/omni_frame")
        return next((i for i in range(1, len(frames)) if frames[i].endswith("&fullframe=true")),
                    None)

    assert draw_until(iface, lambda: asked_at() is not None)
    if within is not None:
        assert asked_at() < within
    # The full frame that answers it is drawn too: the first one and at least one more.
    output = []

    def full_frames_drawn():
        output.append(capfd.readouterr().out)
        return "".join(output).count("] Full frame\n")

    assert draw_until(iface, lambda: full_frames_drawn() >= 2)


def test_stage_commands_reach_the_simulator_and_are_reset(iface, stage, session_factory):
    simulator = session_factory()
    assert draw_until(iface, lambda: active_pool_prims(stage))

    for speed, text in ((0.5, "0.500000"), (2.0, "2.000000"), (0.25, "0.250000")):
        before = len(paths_of(simulator, "/omni_set_speed"))
        es.set_attribute(stage, "/World", "qv:speed", "float", speed)
        assert draw_until(iface, lambda: len(paths_of(simulator, "/omni_set_speed")) > before)
        assert paths_of(simulator, "/omni_set_speed")[-1].endswith("&speed=" + text)
        # Reset once the request has succeeded.
        assert draw_until(iface, lambda: es.get_attribute(stage, "/World", "qv:speed") == 0.0)

    # Stop the model, then start it again. While stopped, the simulator sends no frames; the
    # second command still has to get through.
    es.set_attribute(stage, "/World", "qv:state", "int", 1)
    assert draw_until(iface, lambda: len(paths_of(simulator, "/omni_start_stop")) == 1)
    assert draw_until(iface, lambda: es.get_attribute(stage, "/World", "qv:state") == 0)
    # Every frame served before the stop arrives and is drawn: once three more frame requests
    # came in, the fetch thread has finished the ones before them.
    frames_at_stop = len(paths_of(simulator, "/omni_frame"))
    assert draw_until(iface, lambda: len(paths_of(simulator, "/omni_frame")) >= frames_at_stop + 3)
    for _ in range(30):
        iface.draw_frame()
        time.sleep(0.02)
    es.set_attribute(stage, "/World", "qv:state", "int", 1)
    assert draw_until(iface, lambda: len(paths_of(simulator, "/omni_start_stop")) == 2)
    assert draw_until(iface, lambda: es.get_attribute(stage, "/World", "qv:state") == 0)
    before = pallets(stage)
    assert draw_until(iface, lambda: pallets(stage) != before)  # running again
    assert len(paths_of(simulator, "/omni_start_stop")) == 2


# --- value texts ------------------------------------------------------------------------------

# (attribute type, value text): texts the connector takes, several of them beyond the plain form
# (trailing text, short and long lists, wrapping and rounding casts), each read back from the
# runtime layer and compared with the tests' and the demo's shared reading of value texts.
VALUE_TEXTS = [
    ("bool", "true"), ("bool", "True"),
    ("int", " -12.7 units"), ("uchar", "-1"), ("uint", "4294967297"), ("int64", "+9000000000"),
    ("uint64", "18446744073709551615"),
    ("float", "0.1"), ("double", "1.5e3x"), ("half", "70000"), ("timecode", "24.5"),
    ("string", "Gate A: \"closed\""), ("token", "invisible"),
    ("double3", "(1, 2)"), ("float3", "(0.1, 0.2, 0.3, 0.4)"), ("int2", "(1.9, -2.9)"),
    ("half4", "[1, 0.1, 2, 3]"),
    ("matrix2d", "(1, 2, 3, 4)"), ("matrix3d", "(1, x, 3)"), ("quatf", "(0.5, 0.1, 0.2, 0.3)"),
]


def test_values_written_are_the_shared_reading_of_their_texts(iface, simulator_factory):
    stage_id = es.create_stage()
    try:
        es.define_prim(stage_id, "/World", "Xform")
        es.define_prim(stage_id, "/World/Values", "Xform")
        es.set_attribute(stage_id, "/World/Values", "marker", "string", "before")
        statics = []
        for index, (type_name, text) in enumerate(VALUE_TEXTS):
            name = f"v{index}"
            zero = "(0, 0, 0, 0, 0, 0, 0, 0, 0)" if text[0] in "([" else "0"
            es.set_attribute(stage_id, "/World/Values", name, type_name,
                             value_from_text(type_name, zero))
            statics.append({"path": "/World/Values", "fieldName": name, "value": text})
        statics.append({"path": "/World/Values", "fieldName": "marker", "value": "drawn"})
        frame = {"id": 0, "fullFrame": True, "staticsAttributes": statics, "staticsVariants": [],
                 "populations": []}
        simulator = simulator_factory("--body", "/omni_frame=" + json.dumps(frame))
        assert connect(iface, simulator) == SCENE_PATH
        iface.start(stage_id)
        assert draw_until(iface, lambda: es.get_runtime_attribute(
            stage_id, "/World/Values", "marker") == "drawn")
        for index, (type_name, text) in enumerate(VALUE_TEXTS):
            assert es.get_runtime_attribute(stage_id, "/World/Values", f"v{index}") == \
                value_from_text(type_name, text), (type_name, text)
    finally:
        iface.stop()
        es.erase_stage(stage_id)


# --- failures ---------------------------------------------------------------------------------

def test_wrong_password_gives_an_empty_result_and_no_further_request(iface, simulator_factory,
                                                                     capfd):
    simulator = simulator_factory()
    assert connect(iface, simulator, password="wrong") == ""
    out = capfd.readouterr().out
    assert re.search(r"\[ERROR\]\[prepare:\d+\] Failed to acquire model auth key \n", out), out
    assert simulator.targets() == ["/connect?version=2&password=wrong"]
    assert iface.draw_frame() is False


def test_draw_frame_before_prepare_is_false():
    # A fresh process: in this one the interface has had sessions already.
    script = ("import _quorvel_connector_lib as lib\n"
              "iface = lib.acquire_bound_interface()\n"
              "first = iface.draw_frame()\n"
              "iface.start(12345)\n"
              "iface.stop()\n"
              "print(first, iface.draw_frame())\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=60, env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip().splitlines()[-1] == "False False"


def test_prepare_twice_stops_the_first_session_and_removes_its_prims(iface, stage,
                                                                     session_factory):
    simulator = session_factory()
    assert draw_until(iface, lambda: active_pool_prims(stage))

    assert connect(iface, simulator) == SCENE_PATH
    assert not [p for p in es.prim_paths(stage) if p.startswith(SESSION_ROOT)]
    frames = len(paths_of(simulator, "/omni_frame"))
    time.sleep(0.3)
    assert len(paths_of(simulator, "/omni_frame")) == frames  # the first fetch thread has ended
    assert len(paths_of(simulator, "/connect")) == 2

    iface.start(stage)  # the second session runs on its own key
    assert draw_until(iface, lambda: active_pool_prims(stage))


def test_simulator_going_away_and_coming_back(iface, stage, session_factory):
    simulator = session_factory()
    assert draw_until(iface, iface.draw_frame)
    # Frozen: connections are accepted and never answered, so requests fail at the client's
    # bound; thawed, the same key works again.
    simulator.process.send_signal(signal.SIGSTOP)
    try:
        assert draw_until(iface, lambda: not iface.draw_frame())
    finally:
        simulator.process.send_signal(signal.SIGCONT)
    assert draw_until(iface, iface.draw_frame)
    simulator.stop()  # gone for good: refused connections
    assert draw_until(iface, lambda: not iface.draw_frame())


def test_stop_returns_while_the_simulator_hangs(iface, stage, session_factory):
    hold = 300  # seconds the simulator would hold every frame request
    simulator = session_factory("--delay", f"/omni_frame={hold}")
    assert wait_until(lambda: paths_of(simulator, "/omni_frame"))
    began = time.monotonic()
    iface.stop()
    assert time.monotonic() - began < hold / 3
    assert SESSION_ROOT not in es.prim_paths(stage)


# The parser's exceptions keep their kind: a parse error (boost::system::system_error, a
# std::runtime_error) arrives as RuntimeError, a value of the wrong JSON type
# (std::invalid_argument) as ValueError, a missing key (std::out_of_range) as IndexError.
@pytest.mark.parametrize("extra, error", [
    (["--not-json", "/omni_params"], RuntimeError),
    (["--body", '/omni_params={"scenePath": 5, "popAssets": []}'], ValueError),
    (["--body", '/omni_params={"scenePath": "/S.usd", "popAssets": [{"popName": "/P/"}]}'],
     IndexError),
    (["--body", '/omni_params={"scenePath": "/S.usd", "popAssets": [{"popName": "/P/", '
                '"popAssets": [], "instanceable": false, "popCacheSize": 20.0}]}'],
     ValueError),
], ids=["not-json", "wrong-type", "missing-key", "fraction"])
def test_malformed_scene_parameters_raise_from_prepare(iface, simulator_factory, extra, error):
    simulator = simulator_factory(*extra)
    with pytest.raises(error):
        connect(iface, simulator)
    assert iface.draw_frame() is False


def test_frame_that_fails_to_parse_is_logged_and_the_session_goes_on(iface, stage,
                                                                     session_factory, capfd):
    simulator = session_factory("--not-json", "/omni_frame")
    assert draw_until(iface, lambda: len(paths_of(simulator, "/omni_frame")) >= 3)
    assert iface.draw_frame() is True  # the exchanges themselves succeed
    out = capfd.readouterr().out
    assert re.search(r"\[INFO\]\[httpThreadFunc:\d+\] Error in request cycle\.\.\.[^\n]+\n\n",
                     out), out


def test_prepare_lets_other_python_threads_run_while_it_waits(iface, simulator_factory):
    simulator = simulator_factory("--delay", "/connect=1.5")
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.01)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        began = time.monotonic()
        assert connect(iface, simulator) == SCENE_PATH
        ended = time.monotonic()
    finally:
        done.set()
        ticker.join()
    # The other thread went on through the wait for the answer, not only around it.
    assert len([t for t in ticks if began + 0.3 < t < ended - 0.3]) > 10


# Without the interpreter lock, two Python threads may call at once: the second call waits for the
# first instead of meeting it inside the session (or waiting forever for the lock the first one
# needs back). In a process of its own, so that a hang fails the test instead of stopping the run.
def test_calls_from_two_threads_wait_for_each_other(simulator_factory):
    simulator = simulator_factory("--delay", "/connect=1")
    script = ("import threading, time\n"
              "import _quorvel_connector_lib as lib\n"
              "iface = lib.acquire_bound_interface()\n"
              "results = []\n"
              f"worker = threading.Thread(target=lambda: results.append(iface.prepare("
              f"'{simulator.host}', {simulator.port}, '{simulator.password}')))\n"
              "worker.start()\n"
              "time.sleep(0.3)\n"
              "drawn = iface.draw_frame()\n"
              "worker.join()\n"
              "iface.stop()\n"
              "print(drawn, results)\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=60, env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip().splitlines()[-1] == f"False ['{SCENE_PATH}']"


# A number beyond the port range would be taken modulo 65536: here it would reach the simulator.
def test_port_outside_the_range_is_refused_with_its_number(iface, simulator_factory, capfd):
    simulator = simulator_factory()
    for port in (simulator.port + 65536, 0, -1):
        assert iface.prepare(simulator.host, port, simulator.password) == ""
        out = capfd.readouterr().out
        assert re.search(r"\[ERROR\]\[prepare:\d+\] Port %d is outside 1\.\.65535" % port,
                         out), out
    assert simulator.targets() == []


def test_no_session_runs_after_a_start_on_an_unknown_stage_or_a_stop(iface, stage,
                                                                     session_factory, capfd):
    simulator = session_factory()
    assert draw_until(iface, iface.draw_frame)
    missing = stage + 1000000
    iface.start(missing)
    assert iface.draw_frame() is False
    out = capfd.readouterr().out
    assert re.search(r"\[ERROR\]\[start:\d+\] [^\n]*no stage with id %d\b" % missing, out), out

    iface.start(stage)
    assert draw_until(iface, iface.draw_frame)
    iface.stop()
    assert iface.draw_frame() is False


# --- a server nobody here wrote ---------------------------------------------------------------

# Answers the protocol's requests with fixed bodies; @DIR@ and @PORT@ are filled in per test.
NGINX_CONF = pathlib.Path(__file__).resolve().parents[1] / "support" / "servers" / "nginx-protocol.conf"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.fixture
def nginx(tmp_path):
    """nginx on 127.0.0.1, TLS 1.2 only, with a self-signed certificate for another host name,
    answering the protocol's requests with fixed bodies. Yields (port, access log path)."""
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=not-this-host.example", "-keyout", str(tmp_path / "key.pem"),
                    "-out", str(tmp_path / "cert.pem")], check=True, capture_output=True,
                   timeout=60)
    for _ in range(5):  # the probed port may be taken again before nginx binds it
        port = free_port()
        (tmp_path / "nginx.conf").write_text(
            NGINX_CONF.read_text().replace("@DIR@", str(tmp_path)).replace("@PORT@", str(port)))
        process = subprocess.Popen(["nginx", "-p", str(tmp_path), "-c", str(tmp_path / "nginx.conf")],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)

        def listening():
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return True
            except OSError:
                return False

        if wait_until(lambda: process.poll() is not None or listening(), timeout=20) and \
                process.poll() is None:
            break
        process.kill()
        process.wait(timeout=10)
    else:
        pytest.fail("nginx did not start: " + (tmp_path / "error.log").read_text(errors="replace"))
    yield port, tmp_path / "access.log"
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=10)


def test_prepare_against_nginx_with_tls12_and_a_self_signed_certificate(iface, stage, nginx):
    port, access_log = nginx
    assert iface.prepare("127.0.0.1", port, "pw") == "/Scenes/Nginx.usd"
    iface.start(stage)
    assert draw_until(iface, iface.draw_frame)  # empty frames still mean a live connection
    iface.stop()
    assert wait_until(lambda: access_log.exists() and "/omni_frame" in access_log.read_text())
    lines = access_log.read_text().splitlines()
    assert lines[0] == "GET /connect?version=2&password=pw HTTP/1.0|Boost.Beast/347|-"
    assert lines[1] == "GET /omni_params?authKey=nginxkey HTTP/1.0|Boost.Beast/347|-"
    assert "GET /omni_frame?authKey=nginxkey&fullframe=true HTTP/1.0|Boost.Beast/347|-" in lines
