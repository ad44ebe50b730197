"""Replaying a capture file (written by quorvel-capture) as the simulator's model.

The capture holds the scene parameters and every frame a session received, with its receive
time. Replayed, the captured scene changes at those times: the model's state at model time t is
everything captured up to that moment, so a full frame is built from it and an incremental frame
carries what differs from what that key was sent last, exactly as with a live model. A key gets a
new frame only once a captured frame has come due since its last one (the original timing);
until then the answer is the empty frame, as with --fps. After the last frame the replay starts
again from the first (or, with --replay-once, stays at the last state and sends no new frames).

Capture format (JSON Lines, gzip when the file starts with the gzip magic): a header line
{"format": "quorvel-capture", "version": 1, "sceneParams": {...}, ...}, then one line per frame
{"t": seconds, "id": N, "fullFrame": bool, "frame": {...}}. A cut-off last line (a capture that
was killed) is reported and the frames before it are used.
"""

import gzip
import json
import math
import threading

if __package__:  # imported as simulator.replay
    from .sim_model import EMPTY_FRAME, ModelError  # noqa: F401 (EMPTY_FRAME re-exported for callers)
else:  # imported by simulator.py run as a script
    from sim_model import EMPTY_FRAME, ModelError  # noqa: F401

FORMAT = "quorvel-capture"
VERSION = 1


def _open_text(path):
    with open(path, "rb") as probe:
        magic = probe.read(2)
    if magic == b"\x1f\x8b":
        return gzip.open(path, "rt", encoding="utf-8", newline="\n")
    return open(path, "rt", encoding="utf-8", newline="\n")


class CaptureFile:
    """The header and a streaming view of the frames; nothing but the header stays in memory."""

    def __init__(self, path, warn=None):
        self.path = str(path)
        self.warning = None
        try:
            with _open_text(self.path) as handle:
                first = handle.readline()
        except (OSError, EOFError, UnicodeDecodeError) as error:
            raise ModelError(f"cannot read capture {self.path}: {error}") from None
        try:
            header = json.loads(first) if first.endswith("\n") else None
        except ValueError:
            header = None
        if not isinstance(header, dict) or header.get("format") != FORMAT:
            raise ModelError(f"{self.path} is not a capture file (no complete header line "
                             f"with \"format\": \"{FORMAT}\")")
        if header.get("version") != VERSION:
            raise ModelError(f"{self.path}: capture version {header.get('version')!r}, "
                             f"this simulator replays version {VERSION}")
        if not isinstance(header.get("sceneParams"), dict):
            raise ModelError(f"{self.path}: the header has no scene-parameters document")
        self.header = header
        # One pass to learn the extent and to find a cut-off end before serving anything.
        self.count, self.first_time, self.last_time = 0, None, None
        for time, _ in self.frames():
            self.first_time = time if self.first_time is None else self.first_time
            self.last_time = time
            self.count += 1
        if self.warning and warn:
            warn(self.warning)
        if self.count == 0:
            raise ModelError(f"{self.path} holds no frames: nothing to replay")

    def frames(self):
        """(receive time, frame document) per frame, in order; stops at a damaged line."""
        line_number = 1
        try:
            with _open_text(self.path) as handle:
                handle.readline()
                for line in handle:
                    line_number += 1
                    record = self._record(line)
                    if record is None:
                        more = handle.readline() != ""
                        self.warning = (f"{self.path}: line {line_number} "
                                        f"{'is not a frame record' if more else 'is cut off (the capture did not finish)'}"
                                        f"; frames after line {line_number - 1} are not replayed")
                        return
                    yield record
        except (EOFError, OSError, UnicodeDecodeError, gzip.BadGzipFile) as error:
            # A compressed stream without its end: the frames read so far stand.
            self.warning = f"{self.path}: the data ends early after line {line_number} ({error})"

    @staticmethod
    def _record(line):
        if not line.endswith("\n"):
            return None
        try:
            record = json.loads(line)
        except ValueError:
            return None
        if not isinstance(record, dict):
            return None
        time, frame = record.get("t"), record.get("frame")
        if isinstance(time, bool) or not isinstance(time, (int, float)) or not isinstance(frame, dict):
            return None
        return float(time), frame


class CapturedScene:
    """The scene as the captured frames left it: static values, and per population its ids and
    its elements' values. Applying a full frame replaces everything."""

    def __init__(self):
        self.clear()

    def clear(self):
        self.static_attributes = {}  # (path, fieldName) -> value
        self.static_variants = {}
        self.populations = {}  # path -> {"ids": [...], "attributes": {(id, path, field): value}, "variants": ...}

    def apply(self, frame):
        if frame.get("id") == -1:
            return
        if frame.get("fullFrame") is True:
            self.clear()
        for entry in frame.get("staticsAttributes", []):
            self.static_attributes[(entry["path"], entry["fieldName"])] = entry["value"]
        for entry in frame.get("staticsVariants", []):
            self.static_variants[(entry["path"], entry["fieldName"])] = entry["value"]
        for pop in frame.get("populations", []):
            state = self.populations.setdefault(pop["path"], {"ids": [], "attributes": {}, "variants": {}})
            state["ids"] = list(pop["ids"])
            for kind in ("attributes", "variants"):
                values = state[kind]
                for entry in pop.get(kind, []):
                    values[(entry["id"], entry["path"], entry["fieldName"])] = entry["value"]
            # An element that left takes its values along: when it comes back it comes whole.
            present = set(state["ids"])
            for kind in ("attributes", "variants"):
                values = state[kind]
                for key in [k for k in values if not k[0].startswith("/") and k[0] not in present]:
                    del values[key]


class ReplayModel:
    """A capture as the simulator's model (same interface as sim_model.FileModel)."""

    def __init__(self, path, once=False, warn=None):
        self.capture = CaptureFile(path, warn)
        self.once = once
        self.start_time = 0.0
        self.stage = {"prims": []}
        self._params = json.dumps(self.capture.header["sceneParams"]).encode()
        first, last, count = self.capture.first_time, self.capture.last_time, self.capture.count
        # One loop lasts the captured span plus one mean frame interval, so the last frame is
        # shown about as long as the others before the first comes again.
        interval = (last - first) / (count - 1) if count > 1 and last > first else 1.0 / 30.0
        self.duration = (last - first) + interval
        self._lock = threading.Lock()
        self._scene = CapturedScene()
        self._rewind()

    def _rewind(self):
        self._scene.clear()
        self._frames = self.capture.frames()
        self._next = next(self._frames, None)
        self._applied = 0  # frames of the current pass applied to the scene
        self._position = -1.0

    def _advance(self, t):
        """Brings the scene to model time t; returns (pass, frames applied) naming that state."""
        first = self.capture.first_time
        if self.once:
            cycle, position = 0, min(t, self.duration)
        else:
            cycle = math.floor(t / self.duration)
            position = t - cycle * self.duration
        if position < self._position:
            self._rewind()  # the next pass (or a clock that went back): from the start again
        self._position = position
        while self._next is not None and self._next[0] - first <= position + 1e-9:
            self._scene.apply(self._next[1])
            self._applied += 1
            self._next = next(self._frames, None)
        return cycle, self._applied

    def scene_params(self):
        return self._params

    def frame_due(self, session, t):
        """Whether a captured frame came due since this key's last frame."""
        with self._lock:
            mark = self._advance(t)
        return getattr(session, "replay_mark", None) != mark

    def frame(self, frame_id, full, t, session):
        with self._lock:
            session.replay_mark = self._advance(t)
            scene = self._scene
            current = {}
            previous = session.baseline

            def keep(key, value):
                current[key] = value
                return full or previous.get(key) != value

            static_attrs = [{"path": p, "fieldName": f, "value": v}
                            for (p, f), v in scene.static_attributes.items() if keep(("sa", p, f), v)]
            static_vars = [{"path": p, "fieldName": f, "value": v}
                           for (p, f), v in scene.static_variants.items() if keep(("sv", p, f), v)]
            pops = []
            for path, state in scene.populations.items():
                pops.append({
                    "path": path,
                    "ids": list(state["ids"]),
                    "attributes": [{"id": i, "path": p, "fieldName": f, "value": v}
                                   for (i, p, f), v in state["attributes"].items()
                                   if keep(("pa", path, i, p, f), v)],
                    "variants": [{"id": i, "path": p, "fieldName": f, "value": v}
                                 for (i, p, f), v in state["variants"].items()
                                 if keep(("pv", path, i, p, f), v)],
                })
        session.baseline = current
        return json.dumps({"id": frame_id, "fullFrame": full, "staticsAttributes": static_attrs,
                           "staticsVariants": static_vars, "populations": pops}).encode()
