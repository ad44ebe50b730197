"""The reference simulator as the connector sees it: HTTPS with TLS 1.2, HTTP/1.0 requests that
carry only a User-Agent field, a fresh connection per request."""

import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import time
import warnings

import pytest

from conftest import PLANT_MODEL, SIMULATOR

USER_AGENT = b"Boost.Beast/347"
EMPTY_FRAME = {"id": -1, "fullFrame": False}
TLS = {"1.1": ssl.TLSVersion.TLSv1_1, "1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}


class Closed(Exception):
    """The server closed the connection without sending a response."""


def client_context(version="1.2"):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        ctx.minimum_version = ctx.maximum_version = TLS[version]
    if version == "1.1":
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    return ctx


def exchange(sim, raw_request, tls="1.2", timeout=10.0):
    """Sends raw request bytes on a new TLS connection; returns (status, headers, body)."""
    with socket.create_connection((sim.host, sim.port), timeout=timeout) as sock:
        with client_context(tls).wrap_socket(sock) as conn:
            conn.sendall(raw_request)
            data = b""
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
    if not data:
        raise Closed()
    head, _, body = data.partition(b"\r\n\r\n")
    status_line, *fields = head.decode("latin-1").split("\r\n")
    version, code, _ = status_line.split(" ", 2)
    headers = {name.lower(): value for name, _, value in (f.partition(": ") for f in fields)}
    assert version == "HTTP/1.0"
    assert int(headers["content-length"]) == len(body), "Content-Length must frame the body"
    return int(code), headers, body


def get(sim, target, **kwargs):
    """One request exactly as the connector sends it."""
    raw = b"GET " + target.encode("latin-1") + b" HTTP/1.0\r\nUser-Agent: " + USER_AGENT + b"\r\n\r\n"
    return exchange(sim, raw, **kwargs)


def connect(sim):
    status, _, body = get(sim, f"/connect?version=2&password={sim.password}")
    assert status == 200 and body.startswith(b"V2/"), body
    return body[3:].decode()


def frame(sim, key, full):
    status, _, body = get(sim, f"/omni_frame?authKey={key}&fullframe={'true' if full else 'false'}")
    assert status == 200, body
    return json.loads(body)


def set_speed(sim, key, speed):
    status, _, body = get(sim, f"/omni_set_speed?authKey={key}&speed={speed}")
    assert status == 200, body


def apply(state, document):
    """The scene a client holds after applying a frame document, keyed like the frame items."""
    if document["fullFrame"]:
        state = {}
    state = dict(state)
    for entry in document["staticsAttributes"]:
        state[("sa", entry["path"], entry["fieldName"])] = entry["value"]
    for entry in document["staticsVariants"]:
        state[("sv", entry["path"], entry["fieldName"])] = entry["value"]
    for pop in document["populations"]:
        ids = set(pop["ids"])
        state = {k: v for k, v in state.items() if k[0] not in ("pa", "pv") or k[1] != pop["path"] or k[2] in ids}
        state[("ids", pop["path"])] = tuple(pop["ids"])
        for kind, entries in (("pa", pop["attributes"]), ("pv", pop["variants"])):
            for entry in entries:
                assert entry["id"] in ids, f"{entry} names an element not in ids"
                state[(kind, pop["path"], entry["id"], entry["path"], entry["fieldName"])] = entry["value"]
    return state


# --- authentication ---------------------------------------------------------------------------

PASSWORD = "p w&#%x"  # the connector sends it unescaped: blanks, '&', '#' and '%' included

CONNECT_CASES = [
    (f"/connect?version=2&password={PASSWORD}", 200),
    ("/connect?version=2&password=p%20w%26%23%25x", 403),  # no percent-decoding
    ("/connect?version=2&password=p w&#%", 403),  # a prefix of the password
    (f"/connect?version=2&password={PASSWORD} ", 403),  # a trailing blank is part of the password
    ("/connect?version=2&password=", 403),
    ("/connect?version=2", 403),
    (f"/connect?version=3&password={PASSWORD}", 400),
    (f"/connect?password={PASSWORD}", 400),
    (f"/connection?version=2&password={PASSWORD}", 404),
]


def test_connect_checks_the_raw_password(simulator_factory):
    sim = simulator_factory(password=PASSWORD)
    for target, expected in CONNECT_CASES:
        status, _, body = get(sim, target)
        assert status == expected, (target, body)
        if expected == 200:
            assert body.startswith(b"V2/") and len(body) > 3


def test_every_other_request_needs_a_key_that_connect_handed_out(simulator_factory):
    sim = simulator_factory()
    key, other = connect(sim), connect(sim)
    assert key != other
    cases = [
        (f"/omni_params?authKey={key}", 200),
        (f"/omni_params?authKey={other}", 200),
        ("/omni_params", 403),
        ("/omni_params?authKey=", 403),
        (f"/omni_params?authKey={key}x", 403),
        (f"/omni_frame?authKey={key[:-1]}&fullframe=true", 403),
        (f"/omni_start_stop?authKey=nope", 403),
        (f"/omni_set_speed?authKey=nope&speed=1.000000", 403),
        (f"/omni_unknown?authKey={key}", 404),
        (f"/omni_frame?authKey={key}&fullframe=maybe", 400),
    ]
    for target, expected in cases:
        assert get(sim, target)[0] == expected, target


# --- documents ----------------------------------------------------------------------------------

def test_scene_parameters_document_lists_the_populations(simulator_factory):
    sim = simulator_factory()
    status, headers, body = get(sim, f"/omni_params?authKey={connect(sim)}")
    assert status == 200 and headers["content-type"] == "application/json"
    doc = json.loads(body)
    assert doc["scenePath"] == "/Scenes/Plant.usd"
    pops = {p["popName"]: p for p in doc["popAssets"]}
    assert pops == {
        "/World/Trucks/": {"popName": "/World/Trucks/", "popAssets": ["cube"], "instanceable": True,
                           "popCacheSize": 8},
        "/World/Pallets/": {"popName": "/World/Pallets/", "popAssets": ["circle"], "instanceable": False,
                            "popCacheSize": 0},
    }
    # The connector's parser rejects 8.0: the sizes must be JSON integers.
    assert b'"popCacheSize": 8,' in body or b'"popCacheSize": 8\n' in body


def test_frame_ids_count_up_per_key_from_zero(simulator_factory):
    sim = simulator_factory()
    first, second = connect(sim), connect(sim)
    ids = [frame(sim, first, full=i == 0)["id"] for i in range(4)]
    assert ids == [0, 1, 2, 3]
    assert frame(sim, second, full=False)["id"] == 0
    assert frame(sim, first, full=True)["id"] == 4


def test_incremental_frames_carry_exactly_the_changes(simulator_factory):
    sim = simulator_factory()
    key = connect(sim)
    set_speed(sim, key, "0.000000")  # frozen model time: nothing changes between requests
    full = frame(sim, key, full=True)
    assert full["fullFrame"] is True
    again = frame(sim, key, full=False)
    assert again["fullFrame"] is False
    assert again["staticsAttributes"] == [] and again["staticsVariants"] == []
    assert [p["ids"] for p in again["populations"]] == [p["ids"] for p in full["populations"]]
    assert all(p["attributes"] == [] and p["variants"] == [] for p in again["populations"])
    state = apply({}, full)

    # Jump the model forward, then compare what the incremental frame builds with a full
    # frame that a new session gets at the same frozen time.
    for _ in range(20):
        set_speed(sim, key, "1000.000000")
        set_speed(sim, key, "0.000000")
        step = frame(sim, key, full=False)
        reference = frame(sim, connect(sim), full=True)
        updated = apply(state, step)
        assert updated == apply({}, reference)
        if updated != state:
            break
    else:
        pytest.fail("the model did not change while time ran at speed 1000")
    unchanged = {k for k, v in state.items() if updated.get(k) == v and k[0] in ("sa", "sv", "pa", "pv")}
    sent = {("sa", e["path"], e["fieldName"]) for e in step["staticsAttributes"]}
    assert not unchanged & sent, "an incremental frame repeated a value the session already had"


TINY_MODEL = {
    "scenePath": "/Scenes/Tiny.usd",
    "startTime": 5.0,
    "statics": {
        "attributes": [{"path": "/World/A", "fieldName": "qv:n", "count": {"start": 7, "period": 1000}}],
        "variants": [{"path": "/World/A", "fieldName": "look", "value": "plain"}],
    },
    "populations": [{
        "path": "/World/P/", "assets": ["a.usd", ""], "instanceable": False, "popCacheSize": 2,
        "elements": {"idPrefix": "e", "spawnEvery": 1000.0, "lifetime": 5000.0, "positionKinds": ["WRL"],
                     "motion": {"kind": "line", "from": [0, 0, 0], "to": [1000, 0, 0], "duration": 1000.0},
                     "attributes": [{"fieldName": "qv:w", "path": "/Body", "value": "x y"}]},
        "staticElements": [{"id": "/World/S", "variants": [{"fieldName": "v", "value": "on"}]}],
    }],
}


def test_a_model_file_gives_exactly_these_documents(simulator_factory, tmp_path):
    model = tmp_path / "tiny.json"
    model.write_text(json.dumps(TINY_MODEL))
    sim = simulator_factory(model=model)
    key = connect(sim)
    set_speed(sim, key, "0.000000")  # model time stays a little above 5 s, far from any change
    assert json.loads(get(sim, f"/omni_params?authKey={key}")[2]) == {
        "scenePath": "/Scenes/Tiny.usd",
        "popAssets": [{"popName": "/World/P/", "popAssets": ["a.usd", ""], "instanceable": False,
                       "popCacheSize": 2}]}
    full = frame(sim, key, full=True)
    position = full["populations"][0]["attributes"][0]["value"]
    numbers = position.split(":")[-1].split(",")
    assert position.startswith("WRL:plant:e0:0:1,0,0,0,0,1,0,0,0,0,1,0,") and len(numbers) == 16
    assert 5 <= float(numbers[12]) < 1000 and numbers[13:] == ["0", "0", "1"]
    assert full == {
        "id": 0, "fullFrame": True,
        "staticsAttributes": [{"path": "/World/A", "fieldName": "qv:n", "value": "7"}],
        "staticsVariants": [{"path": "/World/A", "fieldName": "look", "value": "plain"}],
        "populations": [{
            "path": "/World/P/", "ids": ["e0", "/World/S"],
            "attributes": [{"id": "e0", "path": "", "fieldName": "position", "value": position},
                           {"id": "e0", "path": "/Body", "fieldName": "qv:w", "value": "x y"}],
            "variants": [{"id": "/World/S", "path": "", "fieldName": "v", "value": "on"}]}]}
    assert frame(sim, key, full=False) == {
        "id": 1, "fullFrame": False, "staticsAttributes": [], "staticsVariants": [],
        "populations": [{"path": "/World/P/", "ids": ["e0", "/World/S"], "attributes": [], "variants": []}]}


def test_the_plant_model_exercises_every_kind_of_item(simulator_factory):
    sim = simulator_factory()
    key = connect(sim)
    seen = set()
    previous_ids = None
    for _ in range(40):
        doc = frame(sim, key, full=False)
        assert doc["staticsAttributes"] is not None
        for entry in doc["staticsAttributes"]:
            seen.add(("static attribute", entry["fieldName"]))
        if doc["staticsVariants"]:
            seen.add("static variant")
        pops = {p["path"]: p for p in doc["populations"]}
        assert set(pops) == {"/World/Trucks/", "/World/Pallets/"}, "every frame lists every population"
        ids = {path: set(p["ids"]) for path, p in pops.items()}
        for pop in pops.values():
            for entry in pop["attributes"]:
                if entry["fieldName"] == "position":
                    seen.add(entry["value"].split(":", 1)[0])
                    assert len(entry["value"].rsplit(":", 1)[1].split(",")) == 16
                if entry["id"].startswith("/"):
                    seen.add("static id")
                seen.add(("element attribute", entry["fieldName"]))
            if pop["variants"]:
                seen.add("element variant")
        if previous_ids is not None:
            for path in ids:
                if ids[path] - previous_ids[path]:
                    seen.add(("appears", path))
                if previous_ids[path] - ids[path]:
                    seen.add(("leaves", path))
        previous_ids = ids
        set_speed(sim, key, "500.000000")
    assert "/World/Plant/Forklift" in ids["/World/Trucks/"]
    expected = {"MTX", "WRL", "static id", "static variant", "element variant",
                ("element attribute", "visibility"), ("element attribute", "qv:carrying"),
                ("appears", "/World/Trucks/"), ("leaves", "/World/Trucks/"),
                ("appears", "/World/Pallets/"), ("leaves", "/World/Pallets/")}
    expected |= {("static attribute", name) for name in
                 ("qv:open", "qv:angle", "qv:passes", "qv:offset", "qv:tint", "qv:label", "qv:mode")}
    assert expected <= seen, expected - seen


# --- run control --------------------------------------------------------------------------------

def test_start_stop_toggles_and_a_stopped_model_sends_no_frames(simulator_factory):
    sim = simulator_factory()
    key = connect(sim)
    assert frame(sim, key, full=False)["id"] == 0
    assert get(sim, f"/omni_start_stop?authKey={key}")[0] == 200
    status, _, body = get(sim, f"/omni_frame?authKey={key}&fullframe=true")
    assert status == 200 and json.loads(body) == EMPTY_FRAME
    assert frame(sim, key, full=False) == EMPTY_FRAME
    assert get(sim, f"/omni_start_stop?authKey={key}")[0] == 200
    resumed = frame(sim, key, full=False)
    # No id was used meanwhile, and the full frame asked for while stopped is not remembered.
    assert (resumed["id"], resumed["fullFrame"]) == (1, False)


SPEED_CASES = [("2.000000", 200), ("-1.500000", 200), ("0.000000", 200),
               ("abc", 400), ("nan", 400), ("inf", 400), ("", 400), (None, 400)]


def test_set_speed_accepts_finite_numbers(simulator_factory):
    sim = simulator_factory()
    key = connect(sim)
    for speed, expected in SPEED_CASES:
        target = f"/omni_set_speed?authKey={key}" + ("" if speed is None else f"&speed={speed}")
        assert get(sim, target)[0] == expected, speed


def test_speed_zero_freezes_the_model(simulator_factory):
    sim = simulator_factory()
    key = connect(sim)
    set_speed(sim, key, "0.000000")
    first, second = frame(sim, key, full=True), frame(sim, key, full=True)
    assert first["id"] + 1 == second["id"]
    assert {**first, "id": 0} == {**second, "id": 0}


# --- request log --------------------------------------------------------------------------------

def test_request_log_records_line_and_header_fields_per_request(simulator_factory):
    sim = simulator_factory(password=PASSWORD)
    get(sim, f"/connect?version=2&password={PASSWORD}")
    exchange(sim, b"GET /omni_params?authKey=x HTTP/1.0\r\nUser-Agent: a\r\nX-Extra: b c\r\n\r\n")
    assert sim.log_path.read_bytes() == (
        b"GET /connect?version=2&password=p w&#%x HTTP/1.0\nUser-Agent: Boost.Beast/347\n\n"
        b"GET /omni_params?authKey=x HTTP/1.0\nUser-Agent: a\nX-Extra: b c\n\n")
    assert sim.entries() == [
        (f"GET /connect?version=2&password={PASSWORD} HTTP/1.0", ["User-Agent: Boost.Beast/347"]),
        ("GET /omni_params?authKey=x HTTP/1.0", ["User-Agent: a", "X-Extra: b c"]),
    ]
    assert sim.targets() == [f"/connect?version=2&password={PASSWORD}", "/omni_params?authKey=x"]


# --- fault options ------------------------------------------------------------------------------

def test_verbose_answer_lines_and_request_counts_are_read_back(simulator_factory):
    sim = simulator_factory("--verbose", password=PASSWORD)
    _, _, connected = get(sim, f"/connect?version=2&password={PASSWORD}")
    _, _, refused = get(sim, "/omni_params?authKey=x")
    get(sim, "/omni_params?authKey=y")
    assert sim.answers() == [
        ("GET", f"/connect?version=2&password={PASSWORD}", 200, len(connected)),
        ("GET", "/omni_params?authKey=x", 403, len(refused)),
        ("GET", "/omni_params?authKey=y", 403, len(refused))]
    assert sim.request_counts() == {"/connect": 1, "/omni_params": 2}
    assert sim.targets("/omni_params") == ["/omni_params?authKey=x", "/omni_params?authKey=y"]


def _status(code):
    return lambda sim: get(sim, "/connect?version=2&password=secret")[0] == code


def _connect_body(expected):
    def check(sim):
        status, _, body = get(sim, "/connect?version=2&password=secret")
        return status == 200 and body == expected
    return check


def _redirect(sim):
    status, headers, _ = get(sim, f"/omni_params?authKey={connect(sim)}")
    return status == 302 and headers["location"] != ""


def _closed(sim):
    with pytest.raises(Closed):
        get(sim, "/connect?version=2&password=secret")
    return True


def _never_answers(sim):
    with pytest.raises(socket.timeout):
        get(sim, "/connect?version=2&password=secret", timeout=0.5)
    return True


def _delayed_but_answers(sim):
    return get(sim, "/connect?version=2&password=secret")[0] == 200


def _not_json(sim):
    status, _, body = get(sim, f"/omni_frame?authKey={connect(sim)}&fullframe=true")
    with pytest.raises(ValueError):
        json.loads(body)
    return status == 200


def _sized(sim):
    status, _, body = get(sim, f"/omni_frame?authKey={connect(sim)}&fullframe=false")
    return status == 200 and len(body) == 8 * 1024 * 1024 + 1


def _gaps(sim):
    key = connect(sim)
    return [frame(sim, key, full=False)["id"] for _ in range(7)] == [0, 1, 3, 4, 5, 7, 8]


def _fps(sim):
    key = connect(sim)
    first, second, third = frame(sim, key, full=False), frame(sim, key, full=True), frame(sim, key, full=False)
    return first["id"] == 0 and second == EMPTY_FRAME and third == EMPTY_FRAME


def _fps_forgets_full_requests(sim):
    # A full frame asked for while none is due is not remembered: the next frame served for an
    # incremental request is incremental.
    key = connect(sim)
    frame(sim, key, full=False)
    assert frame(sim, key, full=True) == EMPTY_FRAME
    time.sleep(0.3)
    return frame(sim, key, full=False)["fullFrame"] is False


def _handshake(accepted, refused):
    def check(sim):
        with pytest.raises(ssl.SSLError):
            get(sim, "/connect?version=2&password=secret", tls=refused)
        return get(sim, "/connect?version=2&password=secret", tls=accepted)[0] == 200
    return check


def _synthetic(sim):
    key = connect(sim)
    params = json.loads(get(sim, f"/omni_params?authKey={key}")[2])
    assert params["popAssets"] == [{"popName": "/World/Synthetic/", "popAssets": ["cube"],
                                    "instanceable": True, "popCacheSize": 5}]
    docs = [frame(sim, key, full=i == 0) for i in range(3)]
    pop = docs[1]["populations"][0]
    assert pop["ids"] == [f"e{i}" for i in range(5)]
    assert [e["fieldName"] for e in pop["attributes"]] == ["position", "qv:color"] * 5
    assert all(e["value"].startswith("MTX:") and len(e["value"][4:].split(",")) == 16
               for e in pop["attributes"][::2])
    assert all(e["value"].startswith("(") and len(e["value"].split(",")) == 3 for e in pop["attributes"][1::2])
    moved = docs[1]["populations"][0]["attributes"] != docs[2]["populations"][0]["attributes"]
    return [d["id"] for d in docs] == [0, 1, 2] and [d["fullFrame"] for d in docs] == [True, False, False] and moved


def _turnover(sim):
    # Period 0.8 s, gap 0.3 s: the first population, none, then one with new ids.
    key = connect(sim)
    seen = []
    began = time.monotonic()
    while time.monotonic() - began < 2.0:
        ids = frame(sim, key, full=False)["populations"][0]["ids"]
        if not seen or seen[-1] != ids:
            seen.append(ids)
        time.sleep(0.02)
    generations = [{i.partition("e")[0] for i in ids} for ids in seen]
    return (generations[:4] == [{"g0"}, set(), {"g1"}, set()] and
            all(sorted(ids) == sorted(f"{g}e{i}" for g in gen for i in range(3))
                for ids, gen in zip(seen, generations)))


def _every_frame_full(sim):
    key = connect(sim)
    return all(frame(sim, key, full=False)["fullFrame"] is True for _ in range(3))


FAULTS = [
    ("status 404", ["--status", "/connect=404"], _status(404)),
    ("status 500 for every path", ["--status", "*=500"], _status(500)),
    ("unknown status", ["--status", "/connect=599"], _status(599)),
    ("status on another path", ["--status", "/omni_params=500"], _status(200)),
    ("302 carries Location", ["--status", "/omni_params=302"], _redirect),
    ("close", ["--close", "/connect"], _closed),
    ("delay that never ends", ["--delay", "*=60"], _never_answers),
    ("short delay", ["--delay", "/connect=0.2"], _delayed_but_answers),
    ("exact body", ["--body", "/connect=V3/abc"], _connect_body(b"V3/abc")),
    ("empty body", ["--body", "/connect="], _connect_body(b"")),
    ("body with '='", ["--body", "/connect=V2/a=b"], _connect_body(b"V2/a=b")),
    ("sized body", ["--body-size", "/omni_frame=8388609"], _sized),
    ("not JSON", ["--not-json", "/omni_frame"], _not_json),
    ("frame gap", ["--frame-gap", "3"], _gaps),
    ("fps", ["--fps", "0.001"], _fps),
    ("fps forgets full requests", ["--fps", "5"], _fps_forgets_full_requests),
    ("TLS 1.3 only", ["--tls", "1.3"], _handshake("1.3", "1.2")),
    ("TLS 1.1 only", ["--tls", "1.1"], _handshake("1.1", "1.2")),
    ("TLS 1.2 by default", [], _handshake("1.2", "1.3")),
    ("synthetic model", ["--synthetic", "5"], _synthetic),
    ("synthetic turnover", ["--synthetic", "3", "--turnover", "0.8:0.3"], _turnover),
    ("every frame full", ["--synthetic", "2", "--full-frames"], _every_frame_full),
]


@pytest.mark.parametrize("args, check", [c[1:] for c in FAULTS], ids=[c[0] for c in FAULTS])
def test_fault_options(simulator_factory, args, check):
    sim = simulator_factory(*args)
    assert check(sim)
    assert sim.process.poll() is None


# --- robustness ---------------------------------------------------------------------------------

BAD_REQUESTS = [
    (b"GET /connect\r\n\r\n", 400),
    (b"\r\n\r\n", 400),
    (b"GET connect HTTP/1.0\r\n\r\n", 400),
    (b"GET /connect HTTP/2.0\r\n\r\n", 400),
    (b"POST /connect?version=2&password=secret HTTP/1.0\r\n\r\n", 405),
    (b"GET /x HTTP/1.0\r\nX: " + b"y" * 20000 + b"\r\n\r\n", 431),
    (b"GET /omni_params?authKey=\xff\xfe HTTP/1.0\r\n\r\n", 403),
]


def test_bad_requests_get_an_error_and_the_server_goes_on(simulator_factory):
    sim = simulator_factory()
    for raw, expected in BAD_REQUESTS:
        assert exchange(sim, raw)[0] == expected, raw
    # Plain HTTP on the TLS port, a TLS client that hangs up, and a peer that sends half a
    # request and leaves.
    with socket.create_connection((sim.host, sim.port), timeout=10) as sock:
        sock.sendall(b"GET /connect?version=2&password=secret HTTP/1.0\r\n\r\n")
        try:
            assert not sock.recv(100).startswith(b"HTTP/")
        except ConnectionResetError:
            pass  # the server hung up on bytes that are no TLS handshake
    with socket.create_connection((sim.host, sim.port), timeout=10) as sock:
        with client_context().wrap_socket(sock) as conn:
            conn.sendall(b"GET /conn")
    connect(sim)
    assert sim.process.poll() is None


def test_connections_are_served_concurrently(simulator_factory):
    sim = simulator_factory("--delay", "/omni_params=60")
    key = connect(sim)
    with socket.create_connection((sim.host, sim.port), timeout=10) as stalled:
        with client_context().wrap_socket(stalled) as stalled_tls:
            stalled_tls.sendall(b"GET /omni_params?authKey=" + key.encode() + b" HTTP/1.0\r\n\r\n")
            # While one request waits for its answer, frames keep flowing.
            assert [frame(sim, key, full=False)["id"] for _ in range(3)] == [0, 1, 2]


def test_sigterm_shuts_down_cleanly_even_with_a_request_in_flight(simulator_factory):
    sim = simulator_factory("--delay", "/omni_params=60")
    key = connect(sim)
    with socket.create_connection((sim.host, sim.port), timeout=10) as sock:
        with client_context().wrap_socket(sock) as conn:
            conn.sendall(b"GET /omni_params?authKey=" + key.encode() + b" HTTP/1.0\r\n\r\n")
            assert sim.stop() == 0


BAD_STARTS = [
    ([], "the root must be an object"),
    ({"scenePath": 3}, "'scenePath' must be a string"),
    ({"scenePath": "/s", "populations": [{"path": "/P/", "elements": {
        "idPrefix": "e", "spawnEvery": 1, "lifetime": 2, "motion": {"kind": "spiral"}}}]}, "unknown motion kind"),
    ({"scenePath": "/s", "populations": [{"path": "/P/", "popCacheSize": 2.5}]}, "'popCacheSize' must be an integer"),
    ({"scenePath": "/s", "populations": [{"path": "/P/", "staticElements": [{"id": "rel"}]}]}, "must begin with '/'"),
    ({"scenePath": "/s", "statics": {"attributes": [{"path": "/A", "fieldName": "x", "cycle": []}]}}, "'cycle'"),
    ("not json {", "cannot read model file"),
    (["--request-log", "/nonexistent-dir/requests.log"], "cannot open the request log"),
    (["--synthetic", "-1"], "count >= 0"),
    (["--turnover", "6:1"], "--turnover goes with --synthetic"),
    (["--synthetic", "2", "--turnover", "1:2"], "0 < gap < period"),
    (["--synthetic", "2", "--turnover", "6"], "PERIOD:GAP"),
]


@pytest.mark.parametrize("setup, message", BAD_STARTS)
def test_a_bad_model_or_option_is_refused_with_its_fault_named(tmp_path, setup, message):
    command = [sys.executable, str(SIMULATOR), "--password", "x"]
    if isinstance(setup, list) and setup and str(setup[0]).startswith("--"):
        command += setup
    else:
        model = tmp_path / "model.json"
        model.write_text(setup if isinstance(setup, str) else json.dumps(setup))
        command += ["--model", str(model)]
    result = subprocess.run(command, capture_output=True, text=True, timeout=60)
    assert result.returncode == 2
    assert message in result.stderr
    assert result.stdout == ""


def _ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"  # a zombie has ended
    except FileNotFoundError:
        return True


def test_the_simulator_ends_when_the_process_that_started_it_ends(tmp_path):
    starter = ("import subprocess, sys\n"
               f"p = subprocess.Popen([sys.executable, {str(SIMULATOR)!r}, '--password', 'x'],"
               " stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)\n"
               "print(p.pid, p.stdout.readline().decode().strip(), flush=True)\n")
    out = subprocess.run([sys.executable, "-c", starter], capture_output=True, text=True, timeout=60).stdout
    pid = int(out.split()[0])
    assert "listening on 127.0.0.1:" in out
    deadline = time.monotonic() + 30
    while not _ended(pid) and time.monotonic() < deadline:
        time.sleep(0.1)
    if not _ended(pid):
        os.kill(pid, signal.SIGKILL)
        pytest.fail("the orphaned simulator kept running")


def test_the_bundled_model_is_the_default_and_lists_its_stage():
    document = json.loads(PLANT_MODEL.read_text())
    prims = {p["path"]: p for p in document["stage"]["prims"]}
    world = {a["name"]: a["type"] for a in prims["/World"]["attributes"]}
    assert world == {"qv:state": "int", "qv:speed": "float"}
    # Every static path that frames touch exists on the stage the driver authors.
    for entry in document["statics"]["attributes"] + document["statics"]["variants"]:
        assert entry["path"] in prims
    for pop in document["populations"]:
        for element in pop.get("staticElements", []):
            assert element["id"] in prims
    gate = {a["name"] for a in prims["/World/Plant/Gate"]["attributes"]}
    assert {e["fieldName"] for e in document["statics"]["attributes"]} <= gate
    assert prims["/World/Plant/Lamp"]["variantSets"][0]["name"] == "color"
