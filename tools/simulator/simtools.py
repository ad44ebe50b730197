"""Support shared by the Python tests, the demo and the session benchmark: the reference simulator
started as a child process with its request log, the log read back, and the value texts of frame
items read exactly the way the connector reads them.

Standard library only; the stage module is passed in where one is needed.
"""

import math
import os
import pathlib
import re
import selectors
import signal
import struct
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
SIMULATOR = HERE / "simulator.py"
PLANT_MODEL = HERE / "models" / "plant.json"
LISTENING_PREFIX = "listening on 127.0.0.1:"
START_TIMEOUT = 30.0  # seconds; generous for --synthetic 10000 on a busy machine
STOP_TIMEOUT = 10.0


# --- the simulator process ---------------------------------------------------------------------

def read_listening_line(process, timeout):
    """The first stdout line, or None when the process ends or the time runs out first."""
    deadline = time.monotonic() + timeout
    data = b""
    with selectors.DefaultSelector() as selector:
        selector.register(process.stdout, selectors.EVENT_READ)
        while b"\n" not in data:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not selector.select(remaining):
                return None
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                return None
            data += chunk
    return data.split(b"\n", 1)[0].decode(errors="replace")


def stop_process(process, timeout):
    """SIGTERM, then SIGKILL if it has not ended within timeout. Returns the exit code."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=timeout)
    if process.stdout is not None:
        process.stdout.close()
    return process.returncode


# "simulator: GET <target> -> 200 (123 bytes)", written with --verbose. Targets may hold blanks.
_ANSWER_LINE = re.compile(r"simulator: (\S+) (.*) -> (\d+) \((\d+) bytes\)$", re.M)


class Simulator:
    """The reference simulator on 127.0.0.1, logging every request to `log_path` and its
    diagnostics to `stderr_path` (both in the given folder). Raises RuntimeError when it does
    not start; `stop` (also on leaving a with-block) ends it within a bound."""

    host = "127.0.0.1"

    def __init__(self, workdir, *extra_args, password="secret", model=None, name="simulator",
                 timeout=START_TIMEOUT):
        self.password = password
        self.log_path = pathlib.Path(workdir) / f"{name}-requests.log"
        self.stderr_path = pathlib.Path(workdir) / f"{name}-stderr.log"
        command = [sys.executable, str(SIMULATOR), "--port", "0", "--password", password,
                   "--request-log", str(self.log_path)]
        if model is not None:
            command += ["--model", str(model)]
        command += [str(arg) for arg in extra_args]
        with open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, stderr=stderr, bufsize=0)
        line = read_listening_line(self.process, timeout)
        if line is None or not line.startswith(LISTENING_PREFIX):
            self.stop()
            raise RuntimeError(f"simulator did not start ({command}): first line {line!r}, "
                               f"stderr: {self.stderr_text()}")
        self.port = int(line[len(LISTENING_PREFIX):])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self, timeout=STOP_TIMEOUT):
        """SIGTERM, then SIGKILL if it has not ended within timeout. Returns the exit code."""
        return stop_process(self.process, timeout)

    def stderr_text(self):
        try:
            return self.stderr_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def entries(self):
        """The request log so far: a list of (request line, [header lines])."""
        try:
            text = self.log_path.read_bytes().decode("utf-8", errors="replace")
        except FileNotFoundError:
            return []
        result, lines = [], []
        for line in text.split("\n"):
            if line:
                lines.append(line)
            elif lines:
                result.append((lines[0], lines[1:]))
                lines = []
        # Anything left without its closing empty line is an entry still being written.
        return result

    def targets(self, path=None):
        """The request targets logged so far, in order; only those of `path` when given."""
        targets = []
        for request_line, _ in self.entries():
            # Split at the first and the last blank: a password may hold blanks.
            target = request_line.partition(" ")[2].rpartition(" ")[0]
            if path is None or target.partition("?")[0] == path:
                targets.append(target)
        return targets

    def request_counts(self):
        """Requests logged so far, by path."""
        counts = {}
        for target in self.targets():
            path = target.partition("?")[0]
            counts[path] = counts.get(path, 0) + 1
        return counts

    def answers(self):
        """(method, target, status, body bytes) of every answer so far; needs --verbose."""
        return [(m.group(1), m.group(2), int(m.group(3)), int(m.group(4)))
                for m in _ANSWER_LINE.finditer(self.stderr_text())]


# --- value texts -------------------------------------------------------------------------------
# Frame items carry every value as text. These read a text into the Python value that the
# connector writes for it (as the stage module returns it), with the connector's rules: a number
# is read from the start of its piece like strtod/strtol and the rest ignored; a list drops its
# first and last character, splits at commas, takes exactly as many numbers as the type has and
# reads the last piece again when pieces run out. Where the connector refuses a text (its write
# raises), these raise ValueError.

_BLANKS = " \t\n\v\f\r"
_FLOAT = re.compile(r"[+-]?(?:0x(?:[0-9a-f]+\.?[0-9a-f]*|\.[0-9a-f]+)(?:p[+-]?[0-9]+)?"
                    r"|(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:e[+-]?[0-9]+)?"
                    r"|inf(?:inity)?|nan(?:\([0-9a-z_]*\))?)", re.I)
_INTEGER = re.compile(r"[+-]?[0-9]+")
_DOUBLE_MIN_NORMAL = 2.2250738585072014e-308
_FLOAT_MIN_NORMAL = 1.1754943508222875e-38


def _rounded(value, code):
    """A double rounded to float ('f') or half ('e') as a C++ conversion does: inf beyond range."""
    try:
        return struct.unpack(code, struct.pack(code, value))[0]
    except OverflowError:
        return math.copysign(math.inf, value)


def _is_hex(number):
    return number.lstrip("+-").startswith("0x")


def _checked_range(text, number, value, min_normal):
    # strtod/strtof report ERANGE for a result that overflows or underflows (subnormal, or zero
    # from non-zero digits); std::stod and std::stof raise then.
    lower = number.lower()
    if "inf" in lower or "nan" in lower:
        return value
    mantissa = re.split("p" if _is_hex(lower) else "e", lower.replace("0x", ""))[0]
    exact_zero = all(c in "0.+-" for c in mantissa)
    if math.isinf(value) or (abs(value) < min_normal and not exact_zero):
        raise ValueError(f"number out of range: {text!r}")
    return value


def _leading_number(text):
    match = _FLOAT.match(text.lstrip(_BLANKS))
    if match is None:
        raise ValueError(f"no number in {text!r}")
    return match.group(0)


def text_to_double(text):
    """std::stod: the number at the start of the text."""
    number = _leading_number(text)
    if _is_hex(number.lower()):
        value = float.fromhex(number)
    else:
        value = float(number.partition("(")[0])  # "nan(chars)" is a NaN too
    return _checked_range(text, number, value, _DOUBLE_MIN_NORMAL)


def text_to_float(text):
    """std::stof: as text_to_double, rounded to float, with float's range."""
    value = _rounded(text_to_double(text), "f")
    return _checked_range(text, _leading_number(text), value, _FLOAT_MIN_NORMAL)


def text_to_integer(text, bits, signed):
    """std::stoi / stol / stoul / stoull, then the cast to the attribute's integer type."""
    match = _INTEGER.match(text.lstrip(_BLANKS))
    if match is None:
        raise ValueError(f"no integer in {text!r}")
    value = int(match.group(0))
    if signed:
        limit = 2 ** (31 if bits <= 32 else 63)
        if not -limit <= value < limit:
            raise ValueError(f"integer out of range: {text!r}")
        return value
    # strtoul takes a minus sign and wraps; only a magnitude beyond 64 bits is out of range.
    if abs(value) >= 2 ** 64:
        raise ValueError(f"integer out of range: {text!r}")
    return value % (2 ** bits)


def list_numbers(text, count):
    """The `count` numbers of a list text such as "(1, 2, 3)"; None when a piece fails."""
    if not text:
        raise ValueError("list text is empty")
    pieces = text[1:-1].split(",") if len(text) >= 2 else [""]
    try:
        return [text_to_double(pieces[min(i, len(pieces) - 1)]) for i in range(count)]
    except ValueError:
        return None


def _to_int(value):
    if not -2147483649.0 < value < 2147483648.0:  # also refuses NaN
        raise ValueError(f"int vector component out of range: {value}")
    return int(value)


_INTEGERS = {"int": (32, True), "int32_t": (32, True), "uchar": (8, False),
             "uint8_t": (8, False), "uint": (32, False), "uint32_t": (32, False),
             "int64": (64, True), "int64_t": (64, True), "uint64": (64, False),
             "uint64_t": (64, False)}
_REALS = {"float": text_to_float, "double": text_to_double, "timecode": text_to_double,
          "half": lambda text: _rounded(text_to_float(text), "e")}
_TEXTS = ("string", "std::string", "asset", "token")
_COMPONENTS = {"double": lambda v: v, "float": lambda v: _rounded(v, "f"),
               "half": lambda v: _rounded(v, "e"), "int": _to_int}
_ROLES = {"color3d": "double3", "color3f": "float3", "color3h": "half3"}
_VECTOR = re.compile(r"(double|float|half|int)([234])$")
_MATRIX = re.compile(r"matrix([234])d$")
_QUAT = {"quatd": "double", "quatf": "float", "quath": "half"}


def value_from_text(type_name, text):
    """The value the connector writes for a value text of an attribute of this type: bool, int,
    float or str, a tuple for vectors and quaternions (real part first), a tuple of row tuples
    for matrices. Raises ValueError where the connector refuses the text or writes no such type.
    Colour types (color3f ...) read like their base type, for authoring; the connector writes
    none of them, as the runtime layer names them "float3 (color)" and so on."""
    if type_name == "bool":
        return text == "true"
    if type_name in _INTEGERS:
        return text_to_integer(text, *_INTEGERS[type_name])
    if type_name in _REALS:
        return _REALS[type_name](text)
    if type_name in _TEXTS:
        return text
    vector = _VECTOR.match(_ROLES.get(type_name, type_name))
    if vector:
        numbers = list_numbers(text, int(vector.group(2)))
        if numbers is None:
            raise ValueError(f"{type_name} text did not convert: {text!r}")
        return tuple(_COMPONENTS[vector.group(1)](n) for n in numbers)
    matrix = _MATRIX.match(type_name)
    if matrix:
        size = int(matrix.group(1))
        # A list that fails to convert leaves the matrix at zero rather than refusing it.
        numbers = list_numbers(text, size * size) or [0.0] * (size * size)
        return tuple(tuple(numbers[row * size:(row + 1) * size]) for row in range(size))
    if type_name in _QUAT:
        numbers = list_numbers(text, 4)
        if numbers is None:
            raise ValueError(f"{type_name} text did not convert: {text!r}")
        return tuple(_COMPONENTS[_QUAT[type_name]](n) for n in numbers)
    raise ValueError(f"the connector writes no value of type {type_name!r}")


def position_matrix(text):
    """A "position" text as (kind, 16 numbers row by row): "MTX" is the world matrix as it is,
    "WRL" is still to be scaled by the parent's world scale. (None, None) for other kinds, which
    the connector ignores; a number that does not convert raises ValueError."""
    kind, _, rest = text.partition(":")
    if kind not in ("MTX", "WRL"):
        return None, None
    if kind == "WRL":
        for _ in range(3):  # three fields the connector does not use
            rest = rest.partition(":")[2]
    pieces = rest.split(",")
    return kind, tuple(text_to_double(pieces[min(i, len(pieces) - 1)]) for i in range(16))


# --- a model's stage ---------------------------------------------------------------------------

def author_stage(stage_module, stage_id, stage_section):
    """What the application's stage holds before a session: the model file's `stage` section
    (prims, their attribute values from value texts, variant sets), authored through the
    embedded stage module."""
    for prim in stage_section.get("prims", []):
        stage_module.define_prim(stage_id, prim["path"], prim.get("type", ""))
        for attribute in prim.get("attributes", []):
            stage_module.set_attribute(stage_id, prim["path"], attribute["name"], attribute["type"],
                                       value_from_text(attribute["type"], attribute["value"]))
        for variant_set in prim.get("variantSets", []):
            stage_module.add_variant_set(stage_id, prim["path"], variant_set["name"],
                                         variant_set["variants"])
            if variant_set.get("selection"):
                stage_module.set_variant_selection(stage_id, prim["path"], variant_set["name"],
                                                   variant_set["selection"])
