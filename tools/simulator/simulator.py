#!/usr/bin/env python3
"""Reference Quorvel simulator: a real HTTPS server that plays the simulator's side of the
connector's polling protocol, for tests, benchmarks and the demo.

Usage: simulator.py --port 0 --password PW [--model FILE | --synthetic N | --replay CAPTURE
                    [--replay-once]] [--request-log FILE]
                    [fault options]
The first line on standard output is "listening on 127.0.0.1:PORT"; diagnostics go to standard
error. SIGTERM or SIGINT shuts it down cleanly. See README.md for the model format, the protocol
details and the fault options.
"""

import argparse
import hmac
import http
import math
import os
import secrets
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import warnings

sys.dont_write_bytecode = True  # run from the source tree: leave no __pycache__ behind
if __package__:  # imported as simulator.simulator
    from .replay import ReplayModel
    from .sim_model import EMPTY_FRAME, FileModel, ModelError, SessionFrames, SyntheticModel
else:  # run as a script: its own folder heads the import path
    from replay import ReplayModel
    from sim_model import EMPTY_FRAME, FileModel, ModelError, SessionFrames, SyntheticModel

DEFAULT_MODEL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "models", "plant.json")
HEAD_LIMIT = 16 * 1024  # request line plus header fields; the connector sends about 80 bytes
IO_TIMEOUT = 30.0  # seconds a silent peer may hold a connection thread
CLOSE_TIMEOUT = 2.0  # seconds to wait for the peer's side of the TLS close
KNOWN_PATHS = ("/connect", "/omni_params", "/omni_frame", "/omni_start_stop", "/omni_set_speed")


def log(text):
    print(f"simulator: {text}", file=sys.stderr, flush=True)


def reason_phrase(code):
    try:
        return http.HTTPStatus(code).phrase
    except ValueError:
        return "Unknown"


class Clock:
    """Model time: advances with wall-clock time times the speed while the model runs."""

    def __init__(self, start_time):
        self._lock = threading.Lock()
        self._time = start_time
        self._last = time.monotonic()
        self._running = True
        self._speed = 1.0

    def _advance(self):
        now = time.monotonic()
        if self._running:
            # The model cannot run back before its start: a negative speed stops at time 0.
            self._time = max(0.0, self._time + (now - self._last) * self._speed)
        self._last = now

    def sample(self):
        """(running, model time) at this moment."""
        with self._lock:
            self._advance()
            return self._running, self._time

    def toggle(self):
        with self._lock:
            self._advance()
            self._running = not self._running
            return self._running

    def set_speed(self, speed):
        with self._lock:
            self._advance()
            self._speed = speed


class Session:
    """Frame numbering and sent-state of one authentication key."""

    def __init__(self):
        self.lock = threading.Lock()
        self.next_id = 0
        self.served = 0
        self.next_due = None
        self.frames = SessionFrames()


class Faults:
    """The fault options, each a map from request path (or "*") to its setting."""

    def __init__(self, args):
        self.status = dict(args.status)
        self.delay = dict(args.delay)
        self.close = set(args.close)
        self.body_size = dict(args.body_size)
        self.body = dict(args.body)
        self.not_json = set(args.not_json)
        self._sized_bodies = {}
        self._lock = threading.Lock()

    @staticmethod
    def lookup(table, path):
        if path in table:
            return table[path] if isinstance(table, dict) else True
        if "*" in table:
            return table["*"] if isinstance(table, dict) else True
        return None

    def sized_body(self, size):
        # Built once per size: an 8 MiB body is served many times by the client tests.
        with self._lock:
            body = self._sized_bodies.get(size)
            if body is None:
                pattern = b"abcdefghijklmnopqrstuvwxyz0123456789\n"
                body = (pattern * (size // len(pattern) + 1))[:size]
                self._sized_bodies[size] = body
            return body


class RequestLog:
    """Appends each request as its request line, its header fields, then an empty line."""

    def __init__(self, path):
        self._lock = threading.Lock()
        self._file = open(path, "ab") if path else None

    def write(self, request_line, header_lines):
        entry = b"".join(line + b"\n" for line in [request_line, *header_lines]) + b"\n"
        with self._lock:
            if self._file is None:
                return
            # Flushed per request: tests read the log while the server runs.
            self._file.write(entry)
            self._file.flush()

    def close(self):
        if self._file is not None:
            with self._lock:
                self._file.close()
                self._file = None


class Simulator:
    """Protocol state shared by all connection threads."""

    def __init__(self, args, model):
        # Byte-exact comparison: the connector sends the password unescaped, so compare the
        # raw bytes of the target (decoded as Latin-1) with the raw bytes of the argument.
        self.password = os.fsencode(args.password).decode("latin-1")
        self.model = model
        self.clock = Clock(model.start_time)
        self.faults = Faults(args)
        self.fps = args.fps
        self.frame_gap = args.frame_gap
        self.full_frames = args.full_frames
        self.verbose = args.verbose
        self.request_log = RequestLog(args.request_log)
        self.shutdown = threading.Event()
        self._sessions = {}
        self._sessions_lock = threading.Lock()

    # --- routing -----------------------------------------------------------------------------

    def answer(self, method, target):
        """Returns (status, body, content type, extra header fields) or None to close at once."""
        path, _, query = target.partition("?")
        faults = self.faults
        delay = faults.lookup(faults.delay, path)
        if delay:
            # A long delay is a server that accepts and never answers; shutdown cuts it short.
            if self.shutdown.wait(delay):
                return None
        if faults.lookup(faults.close, path):
            return None
        status = faults.lookup(faults.status, path)
        if status is not None:
            extra = [("Location", "/moved" + path)] if status in (301, 302, 303, 307, 308) else []
            return status, reason_phrase(status).encode() + b"\n", "text/plain", extra
        size = faults.lookup(faults.body_size, path)
        if size is not None:
            return 200, faults.sized_body(size), "application/octet-stream", []
        body = faults.lookup(faults.body, path)
        if body is not None:
            return 200, os.fsencode(body), "text/plain", []
        if faults.lookup(faults.not_json, path):
            return 200, b"<html><body>this is not a JSON document</body></html>\n", "text/html", []

        if method != "GET":
            return 405, b"only GET is served\n", "text/plain", [("Allow", "GET")]
        if path not in KNOWN_PATHS:
            return 404, b"unknown path\n", "text/plain", []
        if path == "/connect":
            return self.connect(query)
        params = parse_query(query)
        session = self.session(params.get("authKey"))
        if session is None:
            return 403, b"unknown or missing authKey\n", "text/plain", []
        if path == "/omni_params":
            return 200, self.model.scene_params(), "application/json", []
        if path == "/omni_frame":
            return self.frame(session, params.get("fullframe", "false"))
        if path == "/omni_start_stop":
            running = self.clock.toggle()
            log(f"model {'running' if running else 'stopped'}")
            return 200, b'{"running": %s}' % (b"true" if running else b"false"), "application/json", []
        return self.set_speed(params.get("speed"))

    def connect(self, query):
        # Everything after "password=" is the password, so '&', '%', '#' and blanks survive.
        prefix, password = split_password(query)
        if password is None:
            return 403, b"missing password\n", "text/plain", []
        version = parse_query(prefix).get("version")
        if version != "2":
            return 400, b"unsupported protocol version\n", "text/plain", []
        if not hmac.compare_digest(password.encode("latin-1"), self.password.encode("latin-1")):
            return 403, b"wrong password\n", "text/plain", []
        key = secrets.token_hex(16)
        with self._sessions_lock:
            self._sessions[key] = Session()
        return 200, b"V2/" + key.encode(), "text/plain", []

    def session(self, key):
        if key is None:
            return None
        with self._sessions_lock:
            return self._sessions.get(key)

    def frame(self, session, fullframe):
        if fullframe not in ("true", "false"):
            return 400, b"fullframe must be true or false\n", "text/plain", []
        with session.lock:
            # A simulator may send every frame whole, whatever was asked.
            full = fullframe == "true" or self.full_frames
            running, model_time = self.clock.sample()
            now = time.monotonic()
            due = True
            if self.fps > 0 and session.next_due is not None:
                due = now >= session.next_due
            if due and running and hasattr(self.model, "frame_due"):
                # A replay serves a new frame only once a captured one has come due.
                due = self.model.frame_due(session.frames, model_time)
            if not running or not due:
                return 200, EMPTY_FRAME, "application/json", []
            if self.fps > 0:
                period = 1.0 / self.fps
                # Keep the average rate without letting missed slots pile up into a burst.
                if session.next_due is None or now - session.next_due > period:
                    session.next_due = now + period
                else:
                    session.next_due += period
            session.served += 1
            if self.frame_gap > 0 and session.served % self.frame_gap == 0:
                session.next_id += 1
            frame_id = session.next_id
            session.next_id += 1
            body = self.model.frame(frame_id, full, model_time, session.frames)
        return 200, body, "application/json", []

    def set_speed(self, text):
        try:
            speed = float(text)
        except (TypeError, ValueError):
            speed = math.nan
        if not math.isfinite(speed):
            return 400, b"speed must be a finite number\n", "text/plain", []
        self.clock.set_speed(speed)
        log(f"model speed {speed}")
        return 200, b'{"speed": %s}' % repr(speed).encode(), "application/json", []


def parse_query(query):
    """Splits on '&' without percent-decoding; the first occurrence of a name wins."""
    params = {}
    for part in query.split("&"):
        name, _, value = part.partition("=")
        params.setdefault(name, value)
    return params


def split_password(query):
    """(query before the password parameter, password) or (query, None) without one."""
    start = 0
    while True:
        index = query.find("password=", start)
        if index < 0:
            return query, None
        if index == 0 or query[index - 1] == "&":
            return query[:max(index - 1, 0)], query[index + len("password="):]
        start = index + 1


def parse_request_line(line):
    """(method, target, version) or None. The target is everything between the first and the
    last blank, so a password with blanks sent unescaped still arrives whole."""
    method, sep, rest = line.partition(" ")
    target, sep2, version = rest.rpartition(" ")
    if not sep or not sep2 or not method or not target.startswith("/"):
        return None
    if version not in ("HTTP/1.0", "HTTP/1.1"):
        return None
    return method, target, version


def read_head(conn):
    """Reads up to the end of the header block. Returns the head bytes, or None when the peer
    closed first; raises ValueError when the head exceeds HEAD_LIMIT."""
    data = b""
    while True:
        for end in (b"\r\n\r\n", b"\n\n"):
            index = data.find(end)
            if 0 <= index <= HEAD_LIMIT:
                return data[:index]
        if len(data) > HEAD_LIMIT:
            raise ValueError(f"request head longer than {HEAD_LIMIT} bytes")
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk


def send_response(conn, status, body, content_type, extra):
    head = [f"HTTP/1.0 {status} {reason_phrase(status)}", "Server: QuorvelSimulator",
            f"Content-Type: {content_type}", f"Content-Length: {len(body)}", "Connection: close"]
    head += [f"{name}: {value}" for name, value in extra]
    head = ("\r\n".join(head) + "\r\n\r\n").encode("latin-1")
    if len(body) <= 65536:
        conn.sendall(head + body)
    else:
        # Sent separately: copying a multi-megabyte frame only to prepend the head costs more.
        conn.sendall(head)
        conn.sendall(body)


class Handler(socketserver.BaseRequestHandler):
    """One connection: TLS handshake, one request, one response, close."""

    def handle(self):
        sim = self.server.simulator
        raw = self.request
        raw.settimeout(IO_TIMEOUT)
        # Small records (the response head, the close alert) go out at once instead of waiting
        # for the peer's delayed acknowledgement of the previous segment.
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            conn = self.server.tls.wrap_socket(raw, server_side=True, do_handshake_on_connect=False)
        except (OSError, ValueError) as error:
            log(f"cannot start TLS: {error}")
            return
        try:
            # The handshake runs here, on the connection's own thread, so a slow or broken
            # client never holds up the accept loop.
            conn.do_handshake()
            if self.serve(conn, sim):
                self.close_notify(conn)
        except (ssl.SSLError, OSError) as error:
            log(f"connection from {self.client_address[0]}:{self.client_address[1]}: {error}")
        finally:
            conn.close()

    @staticmethod
    def close_notify(conn):
        # Ends the TLS session properly after a response, so clients that read to the end of
        # the stream see a clean end. The connector reads by Content-Length and just closes,
        # which ends this wait at once; the short time-out covers a client that does neither.
        try:
            conn.settimeout(CLOSE_TIMEOUT)
            conn.unwrap()
        except (ssl.SSLError, OSError, ValueError):
            pass

    def serve(self, conn, sim):
        """Reads one request and answers it; False when the connection is to be dropped."""
        try:
            head = read_head(conn)
        except ValueError as error:
            log(str(error))
            send_response(conn, 431, b"request head too large\n", "text/plain", [])
            return True
        if head is None:
            return False
        lines = [line[:-1] if line.endswith(b"\r") else line for line in head.split(b"\n")]
        sim.request_log.write(lines[0], lines[1:])
        request = parse_request_line(lines[0].decode("latin-1"))
        if request is None:
            log(f"bad request line {lines[0][:200]!r}")
            send_response(conn, 400, b"bad request line\n", "text/plain", [])
            return True
        method, target, _ = request
        try:
            answer = sim.answer(method, target)
        except Exception as error:  # a fault of this server must never take it down
            log(f"internal error on {target[:200]!r}: {type(error).__name__}: {error}")
            answer = 500, b"internal error\n", "text/plain", []
        if answer is None:
            if sim.verbose:
                log(f"{method} {target} -> closed without response")
            return False
        status, body, content_type, extra = answer
        if sim.verbose or status >= 500:
            log(f"{method} {target} -> {status} ({len(body)} bytes)")
        send_response(conn, status, body, content_type, extra)
        return True


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True  # a delayed answer must not keep the process alive at shutdown
    block_on_close = False

    def __init__(self, port, tls, simulator):
        self.tls = tls
        self.simulator = simulator
        super().__init__(("127.0.0.1", port), Handler)

    def handle_error(self, request, client_address):
        log(f"unexpected error with {client_address}: {sys.exc_info()[1]!r}")


def make_tls_context(version):
    """A server context offering exactly one TLS version, with a fresh self-signed certificate."""
    versions = {"1.1": ssl.TLSVersion.TLSv1_1, "1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # TLS 1.1 is deprecated, on purpose
        ctx.minimum_version = versions[version]
        ctx.maximum_version = versions[version]
    if version == "1.1":
        # OpenSSL 3 refuses TLS 1.1 (SHA-1 signatures) at its default security level.
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
    with tempfile.TemporaryDirectory(prefix="quorvel-simulator-") as tmp:
        cert, key = os.path.join(tmp, "cert.pem"), os.path.join(tmp, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=quorvel-simulator"],
                       check=True, capture_output=True, timeout=60)
        # Loaded into memory here; the temporary directory goes when this block ends.
        ctx.load_cert_chain(cert, key)
    return ctx


def path_setting(convert):
    def parse(text):
        path, sep, value = text.partition("=")
        if not sep or not (path.startswith("/") or path == "*"):
            raise argparse.ArgumentTypeError(f"expected PATH=VALUE with PATH beginning with '/' or '*': {text!r}")
        try:
            return path, convert(value)
        except ValueError as error:
            raise argparse.ArgumentTypeError(f"bad value in {text!r}: {error}") from None
    return parse


def path_only(text):
    if not (text.startswith("/") or text == "*"):
        raise argparse.ArgumentTypeError(f"expected a request path beginning with '/' or '*': {text!r}")
    return text


def status_code(text):
    code = int(text)
    if not 100 <= code <= 999:
        raise ValueError("a status code has three digits")
    return code


def seconds(text):
    value = float(text)
    if not math.isfinite(value) or value < 0:
        raise ValueError("must be a number of seconds >= 0")
    return value


def byte_count(text):
    value = int(text)
    if value < 0:
        raise ValueError("must be >= 0")
    return value


def turnover_setting(text):
    period, colon, gap = text.partition(":")
    try:
        if not colon:
            raise ValueError
        return seconds(period), seconds(gap)
    except (ValueError, argparse.ArgumentTypeError):
        raise argparse.ArgumentTypeError(f"expected PERIOD:GAP in seconds, got {text!r}") from None


def parse_args(argv):
    p = argparse.ArgumentParser(description="Reference Quorvel simulator (HTTPS, loopback only).")
    p.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1; 0 picks a free one")
    p.add_argument("--password", required=True, help="password that /connect accepts")
    source = p.add_mutually_exclusive_group()
    source.add_argument("--model", help=f"model file (default {DEFAULT_MODEL})")
    source.add_argument("--synthetic", type=int, metavar="N", help="N moving pooled elements instead of a model")
    source.add_argument("--replay", metavar="CAPTURE", help="serve a capture file (quorvel-capture) with its timing")
    p.add_argument("--replay-once", action="store_true", help="with --replay: stop at the last frame instead of looping")
    p.add_argument("--request-log", help="append every request (line, header fields, empty line) here")
    p.add_argument("--status", action="append", default=[], type=path_setting(status_code), metavar="PATH=CODE")
    p.add_argument("--delay", action="append", default=[], type=path_setting(seconds), metavar="PATH=SECONDS")
    p.add_argument("--close", action="append", default=[], type=path_only, metavar="PATH")
    p.add_argument("--body-size", action="append", default=[], type=path_setting(byte_count), metavar="PATH=BYTES")
    p.add_argument("--body", action="append", default=[], type=path_setting(str), metavar="PATH=TEXT")
    p.add_argument("--not-json", action="append", default=[], type=path_only, metavar="PATH")
    p.add_argument("--turnover", type=turnover_setting, metavar="PERIOD:GAP",
                   help="with --synthetic: every PERIOD s the population leaves for GAP s, then new ids come")
    p.add_argument("--full-frames", action="store_true", help="mark every frame full, whatever was asked")
    p.add_argument("--frame-gap", type=int, default=0, metavar="N", help="every N-th frame skips one id")
    p.add_argument("--tls", choices=("1.1", "1.2", "1.3"), default="1.2", help="the only TLS version offered")
    p.add_argument("--fps", type=float, default=0.0, help="new frames at most F per second (0: every request)")
    p.add_argument("--verbose", action="store_true", help="log every request on standard error")
    p.add_argument("--detached", action="store_true",
                   help="keep running when the process that started it ends (default: exit then)")
    args = p.parse_args(argv)
    if args.replay_once and args.replay is None:
        p.error("--replay-once goes with --replay")
    if args.turnover is not None and args.synthetic is None:
        p.error("--turnover goes with --synthetic")
    if args.frame_gap < 0:
        p.error("--frame-gap must be >= 0")
    if not math.isfinite(args.fps) or args.fps < 0:
        p.error("--fps must be a number >= 0")
    if not 0 <= args.port <= 65535:
        p.error("--port must be between 0 and 65535")
    return args


def main(argv=None):
    parent = os.getppid()  # read first: the later the read, the likelier a dead parent is missed
    args = parse_args(argv)
    try:
        if args.replay is not None:
            model = ReplayModel(args.replay, once=args.replay_once, warn=log)
            log(f"replaying {args.replay}: {model.capture.count} frames over "
                f"{model.capture.last_time - model.capture.first_time:.1f} s"
                f"{', once' if args.replay_once else ', looping'}")
        elif args.synthetic is not None:
            model = SyntheticModel(args.synthetic, args.turnover)
        else:
            model = FileModel.load(args.model or DEFAULT_MODEL)
    except ModelError as error:
        log(str(error))
        return 2
    try:
        tls = make_tls_context(args.tls)
    except (OSError, subprocess.SubprocessError, ssl.SSLError) as error:
        log(f"cannot make the TLS certificate: {error}")
        return 2
    try:
        simulator = Simulator(args, model)
    except OSError as error:
        log(f"cannot open the request log {args.request_log}: {error}")
        return 2
    try:
        server = Server(args.port, tls, simulator)
    except OSError as error:
        log(f"cannot listen on 127.0.0.1:{args.port}: {error}")
        simulator.request_log.close()
        return 2

    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: stop.set())
    worker = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.02}, daemon=True)
    worker.start()
    print(f"listening on 127.0.0.1:{server.server_address[1]}", flush=True)
    while not stop.wait(0.5):
        # A test that crashed must not leave its simulator behind: once the parent is gone,
        # this process is handed to another one and its parent id changes.
        if not args.detached and os.getppid() != parent:
            log("the process that started the simulator has ended; shutting down")
            break
    simulator.shutdown.set()
    server.shutdown()
    server.server_close()
    simulator.request_log.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
