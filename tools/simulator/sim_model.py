"""Models the reference simulator serves: the animated model file and the synthetic load model.

A model answers two questions: the scene-parameters document, and the frame document for a
session at a given model time. Both are pure functions of their inputs except for the
per-session memory of what was already sent (the "baseline"), which the server keeps in a
`SessionFrames` object and hands in.
"""

import json
import math

EMPTY_FRAME = b'{"id": -1, "fullFrame": false}'


class ModelError(ValueError):
    """A model file that cannot be used; the message names the offending entry."""


def _number(spec, key, where, default=None):
    value = spec.get(key, default)
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
        raise ModelError(f"{where}: '{key}' must be a finite number, got {value!r}")
    return float(value)


def _positive(spec, key, where, default=None):
    value = _number(spec, key, where, default)
    if value <= 0:
        raise ModelError(f"{where}: '{key}' must be greater than 0, got {value!r}")
    return value


def _vector3(spec, key, where):
    value = spec.get(key)
    if (not isinstance(value, list) or len(value) != 3
            or not all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in value)):
        raise ModelError(f"{where}: '{key}' must be a list of 3 numbers, got {value!r}")
    return tuple(float(v) for v in value)


def _text(spec, key, where):
    value = spec.get(key)
    if not isinstance(value, str):
        raise ModelError(f"{where}: '{key}' must be a string, got {value!r}")
    return value


def format_number(x):
    """Short decimal text that std::stod and float() read back; never '-0'."""
    text = f"{x:.4f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


class Generator:
    """A value text as a function of time (model time for statics, age for elements).

    Exactly one of: "value" (fixed text), "cycle" (list of texts, one per "period" seconds),
    "wave" ({"min", "max", "period"}: a sine between min and max, written with "format"),
    "count" ({"start", "period"}: an integer that grows by one every period).
    """

    def __init__(self, spec, where):
        kinds = [k for k in ("value", "cycle", "wave", "count") if k in spec]
        if len(kinds) != 1:
            raise ModelError(f"{where}: needs exactly one of value/cycle/wave/count, got {kinds}")
        self._kind = kinds[0]
        if self._kind == "value":
            self._value = _text(spec, "value", where)
        elif self._kind == "cycle":
            texts = spec["cycle"]
            if not isinstance(texts, list) or not texts or not all(isinstance(t, str) for t in texts):
                raise ModelError(f"{where}: 'cycle' must be a non-empty list of strings")
            self._texts = texts
            self._period = _positive(spec, "period", where)
        elif self._kind == "wave":
            wave = spec["wave"]
            if not isinstance(wave, dict):
                raise ModelError(f"{where}: 'wave' must be an object")
            self._min = _number(wave, "min", where)
            self._max = _number(wave, "max", where)
            self._period = _positive(wave, "period", where)
            self._format = spec.get("format", "{:.3f}")
            try:
                self._format.format(1.0)
            except (AttributeError, ValueError, IndexError, KeyError) as error:
                raise ModelError(f"{where}: bad 'format' {self._format!r}: {error}") from None
        else:
            count = spec["count"]
            if not isinstance(count, dict):
                raise ModelError(f"{where}: 'count' must be an object")
            self._start = int(_number(count, "start", where, 0))
            self._period = _positive(count, "period", where)

    def __call__(self, tau):
        if self._kind == "value":
            return self._value
        if self._kind == "cycle":
            return self._texts[math.floor(tau / self._period) % len(self._texts)]
        if self._kind == "wave":
            phase = math.sin(2.0 * math.pi * tau / self._period)
            value = self._min + (self._max - self._min) * (0.5 + 0.5 * phase)
            return self._format.format(value)
        return str(self._start + math.floor(tau / self._period))


class Motion:
    """Where an element is and which way it faces, as a function of its age.

    "loop": around a circle ("center", "radius", "lapTime") in the XZ plane, facing along it.
    "line": from "from" to "to" over the element's lifetime (or "duration").
    "shuttle": back and forth between "from" and "to", one way per "period" seconds.
    """

    def __init__(self, spec, where, lifetime=None):
        if not isinstance(spec, dict):
            raise ModelError(f"{where}: 'motion' must be an object")
        self._kind = spec.get("kind")
        if self._kind == "loop":
            self._center = _vector3(spec, "center", where)
            self._radius = _positive(spec, "radius", where)
            self._lap = _positive(spec, "lapTime", where)
        elif self._kind in ("line", "shuttle"):
            self._from = _vector3(spec, "from", where)
            self._to = _vector3(spec, "to", where)
            if self._kind == "line":
                self._period = _positive(spec, "duration", where, lifetime if lifetime else 1.0)
            else:
                self._period = _positive(spec, "period", where)
        else:
            raise ModelError(f"{where}: unknown motion kind {self._kind!r}")

    def lap(self, age):
        return math.floor(age / self._lap) if self._kind == "loop" else 0

    def pose(self, age):
        """Returns (x, y, z, heading angle about Y in radians)."""
        if self._kind == "loop":
            angle = 2.0 * math.pi * age / self._lap
            cx, cy, cz = self._center
            x = cx + self._radius * math.cos(angle)
            z = cz + self._radius * math.sin(angle)
            return x, cy, z, -angle
        if self._kind == "line":
            fraction = min(max(age / self._period, 0.0), 1.0)
            forward = True
        else:
            leg = math.floor(age / self._period)
            fraction = age / self._period - leg
            forward = leg % 2 == 0
            if not forward:
                fraction = 1.0 - fraction
        start, end = self._from, self._to
        x, y, z = (a + (b - a) * fraction for a, b in zip(start, end))
        dx, dz = end[0] - start[0], end[2] - start[2]
        if not forward:
            dx, dz = -dx, -dz
        return x, y, z, math.atan2(-dz, dx)


def matrix_numbers(x, y, z, heading):
    """Row-major 4x4 with the translation in the last row, rotated about Y by heading."""
    c, s = math.cos(heading), math.sin(heading)
    rows = (c, 0.0, -s, 0.0, 0.0, 1.0, 0.0, 0.0, s, 0.0, c, 0.0, x, y, z, 1.0)
    return ",".join(format_number(v) for v in rows)


def position_text(kind, numbers, fields):
    if kind == "MTX":
        return "MTX:" + numbers
    return "WRL:" + "".join(f"{f}:" for f in fields) + numbers


class _Element:
    """Shared by spawned elements and static-id elements: position plus attributes/variants."""

    def __init__(self, spec, where, lifetime=None):
        self.motion = Motion(spec["motion"], where, lifetime) if "motion" in spec else None
        self.attributes = []
        self.variants = []
        for index, attr in enumerate(spec.get("attributes", [])):
            at = f"{where}.attributes[{index}]"
            if not isinstance(attr, dict):
                raise ModelError(f"{at}: must be an object")
            self.attributes.append((attr.get("path", ""), _text(attr, "fieldName", at), Generator(attr, at)))
        for index, var in enumerate(spec.get("variants", [])):
            at = f"{where}.variants[{index}]"
            if not isinstance(var, dict):
                raise ModelError(f"{at}: must be an object")
            self.variants.append((var.get("path", ""), _text(var, "fieldName", at), Generator(var, at)))


class Population:
    """One population: elements spawned at a fixed interval that live for a fixed time,
    plus elements addressed by absolute path (static ids) that are always there."""

    def __init__(self, spec, where):
        if not isinstance(spec, dict):
            raise ModelError(f"{where}: must be an object")
        self.path = _text(spec, "path", where)
        assets = spec.get("assets", [])
        if not isinstance(assets, list) or not all(isinstance(a, str) for a in assets):
            raise ModelError(f"{where}: 'assets' must be a list of strings")
        self.assets = assets
        self.instanceable = bool(spec.get("instanceable", False))
        cache = spec.get("popCacheSize", 0)
        if isinstance(cache, bool) or not isinstance(cache, int) or cache < 0:
            raise ModelError(f"{where}: 'popCacheSize' must be an integer >= 0, got {cache!r}")
        self.cache_size = cache
        self.spawn = None
        if "elements" in spec:
            el = spec["elements"]
            at = f"{where}.elements"
            if not isinstance(el, dict):
                raise ModelError(f"{at}: must be an object")
            self.prefix = _text(el, "idPrefix", at)
            self.every = _positive(el, "spawnEvery", at)
            self.lifetime = _positive(el, "lifetime", at)
            kinds = el.get("positionKinds", ["MTX"])
            if not isinstance(kinds, list) or not kinds or any(k not in ("MTX", "WRL") for k in kinds):
                raise ModelError(f"{at}: 'positionKinds' must list \"MTX\" and/or \"WRL\"")
            self.kinds = kinds
            self.spawn = _Element(el, at, self.lifetime)
        self.statics = []
        for index, st in enumerate(spec.get("staticElements", [])):
            at = f"{where}.staticElements[{index}]"
            if not isinstance(st, dict):
                raise ModelError(f"{at}: must be an object")
            element_id = _text(st, "id", at)
            if not element_id.startswith("/"):
                raise ModelError(f"{at}: a static id must begin with '/', got {element_id!r}")
            self.statics.append((element_id, _Element(st, at)))

    def live(self, t):
        """(id, index, age) of the spawned elements alive at model time t, oldest first."""
        if self.spawn is None:
            return []
        first = max(0, math.floor((t - self.lifetime) / self.every))
        result = []
        for k in range(first, math.floor(t / self.every) + 1):
            age = t - k * self.every
            if 0.0 <= age < self.lifetime:
                result.append((f"{self.prefix}{k}", k, age))
        return result

    def sample(self, t):
        ids, attrs, variants = [], [], []

        def emit(element_id, element, tau, kind, wrl_fields):
            if element.motion is not None:
                numbers = matrix_numbers(*element.motion.pose(tau))
                attrs.append((element_id, "", "position", position_text(kind, numbers, wrl_fields)))
            for path, field, gen in element.attributes:
                attrs.append((element_id, path, field, gen(tau)))
            for path, field, gen in element.variants:
                variants.append((element_id, path, field, gen(tau)))

        for element_id, k, age in self.live(t):
            ids.append(element_id)
            lap = self.spawn.motion.lap(age) if self.spawn.motion else 0
            emit(element_id, self.spawn, age, self.kinds[k % len(self.kinds)], ("plant", element_id, lap))
        for element_id, element in self.statics:
            ids.append(element_id)
            emit(element_id, element, t, "MTX", ())
        return ids, attrs, variants


class SessionFrames:
    """What one session (one key) was last sent; the server guards it with its own lock."""

    def __init__(self):
        self.baseline = {}


class FileModel:
    """The animated model of a model file (see README.md for the format)."""

    def __init__(self, document, where="model"):
        if not isinstance(document, dict):
            raise ModelError(f"{where}: the root must be an object")
        self.scene_path = _text(document, "scenePath", where)
        self.start_time = _number(document, "startTime", where, 0.0)
        if self.start_time < 0:
            raise ModelError(f"{where}: 'startTime' must be >= 0")
        stage = document.get("stage", {"prims": []})
        if not isinstance(stage, dict) or not isinstance(stage.get("prims"), list):
            raise ModelError(f"{where}: 'stage' must be an object with a 'prims' list")
        self.stage = stage
        statics = document.get("statics", {})
        self.static_attributes = self._statics(statics.get("attributes", []), f"{where}.statics.attributes")
        self.static_variants = self._statics(statics.get("variants", []), f"{where}.statics.variants")
        pops = document.get("populations", [])
        if not isinstance(pops, list):
            raise ModelError(f"{where}: 'populations' must be a list")
        self.populations = [Population(p, f"{where}.populations[{i}]") for i, p in enumerate(pops)]
        self._params = json.dumps({
            "scenePath": self.scene_path,
            "popAssets": [{"popName": p.path, "popAssets": p.assets, "instanceable": p.instanceable,
                           "popCacheSize": p.cache_size} for p in self.populations],
        }, indent=1).encode()

    @staticmethod
    def _statics(entries, where):
        if not isinstance(entries, list):
            raise ModelError(f"{where}: must be a list")
        result = []
        for index, entry in enumerate(entries):
            at = f"{where}[{index}]"
            if not isinstance(entry, dict):
                raise ModelError(f"{at}: must be an object")
            result.append((_text(entry, "path", at), _text(entry, "fieldName", at), Generator(entry, at)))
        return result

    @classmethod
    def load(cls, path):
        try:
            with open(path, encoding="utf-8") as handle:
                document = json.load(handle)
        except (OSError, ValueError) as error:
            raise ModelError(f"cannot read model file {path}: {error}") from None
        return cls(document, path)

    def scene_params(self):
        return self._params

    def frame(self, frame_id, full, t, session):
        """The frame document at model time t; updates the session's baseline.

        An incremental frame lists every population with all its current ids, and only the
        values that differ from what this session was sent last: new elements therefore come
        with all their values, and elements that left simply are no longer in "ids".
        """
        current = {}
        previous = session.baseline

        def keep(key, entry):
            current[key] = entry[-1]
            return full or previous.get(key) != entry[-1]

        static_attrs = [{"path": p, "fieldName": f, "value": v}
                        for p, f, v in ((p, f, g(t)) for p, f, g in self.static_attributes)
                        if keep(("sa", p, f), (p, f, v))]
        static_vars = [{"path": p, "fieldName": f, "value": v}
                       for p, f, v in ((p, f, g(t)) for p, f, g in self.static_variants)
                       if keep(("sv", p, f), (p, f, v))]
        pops = []
        for pop in self.populations:
            ids, attrs, variants = pop.sample(t)
            pops.append({
                "path": pop.path,
                "ids": ids,
                "attributes": [{"id": i, "path": p, "fieldName": f, "value": v}
                               for i, p, f, v in attrs if keep(("pa", pop.path, i, p, f), (i, p, f, v))],
                "variants": [{"id": i, "path": p, "fieldName": f, "value": v}
                             for i, p, f, v in variants if keep(("pv", pop.path, i, p, f), (i, p, f, v))],
            })
        session.baseline = current
        return json.dumps({"id": frame_id, "fullFrame": full, "staticsAttributes": static_attrs,
                           "staticsVariants": static_vars, "populations": pops}).encode()


class SyntheticModel:
    """N pooled elements that all move every frame, for load tests.

    The frame bodies are rendered once at start-up (a few distinct frames, cycled); serving a
    frame only splices the id and the full-frame flag in front, so Python stays cheap even for
    10,000 elements at 30 frames per second. Full and incremental frames carry the same data
    because every value changes every frame.
    """

    POPULATION = "/World/Synthetic/"
    DISTINCT_FRAMES = 4

    def __init__(self, count, turnover=None):
        """`turnover` (period, gap) in model seconds: every period the whole population leaves
        for gap seconds, then a new one (new ids) comes, as a model replacing its batch."""
        if count < 0:
            raise ModelError(f"--synthetic needs a count >= 0, got {count}")
        if turnover is not None:
            period, gap = turnover
            if not (math.isfinite(period) and math.isfinite(gap) and 0 < gap < period):
                raise ModelError(f"--turnover needs 0 < gap < period, got {period:g}:{gap:g}")
        self.count = count
        self.turnover = turnover
        self._generation = (0, None)  # the generation whose bodies _generation[1] holds
        self.start_time = 0.0
        self.stage = {"prims": [{"path": "/World", "type": "Xform", "attributes": [
            {"name": "qv:state", "type": "int", "value": "0"},
            {"name": "qv:speed", "type": "float", "value": "0"}]}]}
        self._params = json.dumps({"scenePath": "/Scenes/Synthetic.usd", "popAssets": [
            {"popName": self.POPULATION, "popAssets": ["cube"], "instanceable": True,
             "popCacheSize": count}]}).encode()
        # Every id is written with a mark in front, where a turnover's generation prefix goes.
        mark = "\x00"
        ids = ",".join(f'"{mark}e{i}"' for i in range(count))
        side = max(1, math.ceil(math.sqrt(count)))
        self._pieces = []
        for frame in range(self.DISTINCT_FRAMES):
            entries = []
            for i in range(count):
                angle = 0.1 * frame + 0.001 * i
                c, s = math.cos(angle), math.sin(angle)
                x, z = 2.0 * (i % side) + 0.25 * frame, 2.0 * (i // side)
                y = 0.5 + 0.125 * ((i + frame) % 8)
                position = ("MTX:%.4f,0.0000,%.4f,0.0000,0.0000,1.0000,0.0000,0.0000,"
                            "%.4f,0.0000,%.4f,0.0000,%.4f,%.4f,%.4f,1.0000" % (c, -s, s, c, x, y, z))
                color = "(%.4f, %.4f, %.4f)" % ((i * 7 + frame) % 97 / 96.0, (i * 13 + frame) % 89 / 88.0,
                                                (i * 17 + frame) % 83 / 82.0)
                entries.append('{"id": "%se%d", "path": "", "fieldName": "position", "value": "%s"}'
                               % (mark, i, position))
                entries.append('{"id": "%se%d", "path": "", "fieldName": "qv:color", "value": "%s"}'
                               % (mark, i, color))
            body = (', "staticsAttributes": [], "staticsVariants": [], "populations": [{"path": "%s", '
                    '"ids": [%s], "attributes": [%s], "variants": []}]}' % (self.POPULATION, ids, ",".join(entries)))
            self._pieces.append(body.encode().split(mark.encode()))
        self._bodies = [b"".join(pieces) for pieces in self._pieces]
        self._empty = (', "staticsAttributes": [], "staticsVariants": [], "populations": [{"path": "%s", '
                       '"ids": [], "attributes": [], "variants": []}]}' % self.POPULATION).encode()

    def scene_params(self):
        return self._params

    def frame(self, frame_id, full, t, session):
        index = getattr(session, "synthetic_index", 0)
        session.synthetic_index = index + 1
        head = b'{"id": %d, "fullFrame": %s' % (frame_id, b"true" if full else b"false")
        return head + self._bodies_at(t)[index % len(self._bodies)]

    def _bodies_at(self, t):
        """The bodies of the population alive at model time t (every frame moves every element,
        whatever the time): generation g's ids are "g<g>e<i>", none during a gap."""
        if self.turnover is None:
            return self._bodies
        period, gap = self.turnover
        generation = int(t // period)
        if generation > 0 and t - generation * period < gap:
            return [self._empty] * len(self._bodies)
        cached_generation, bodies = self._generation
        if bodies is None or cached_generation != generation:
            # Joined once per generation: the frames' ids are the only difference.
            prefix = b"g%d" % generation
            bodies = [prefix.join(pieces) for pieces in self._pieces]
            self._generation = (generation, bodies)
        return bodies
