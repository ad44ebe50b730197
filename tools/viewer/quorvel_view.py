#!/usr/bin/env python3
"""quorvel-view: shows a baked capture (.usda) in a browser.

  quorvel-view FILE.usda [--port P]
      serves the viewer page, the file and the page's scripts on 127.0.0.1 and prints the
      address to open; Ctrl-C stops it.
  quorvel-view FILE.usda --screenshot OUT.png [--time T] [--size WxH] [--report OUT.json]
      renders one picture in headless Chromium and exits: 0 when the page drew the file, 1 with
      the page's message when it could not read it.

The page reads the layer with TinyUSDZ (WebAssembly) and draws it with three.js; both are served
from .deps/ (scripts/install-viewer.sh installs them and Debian's chromium).
"""

import argparse
import http.server
import json
import mimetypes
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.parse

VIEWER = pathlib.Path(__file__).resolve().parent
ROOT = VIEWER.parents[1]
DEPS = {
    "three": ROOT / ".deps" / "viewer" / "node_modules" / "three",
    "tinyusdz": ROOT / ".deps" / "tinyusdz" / "node_modules" / "tinyusdz",
}
CHROMIUM = os.environ.get("QV_CHROMIUM", "/usr/bin/chromium")
# Fixed flags: other sets (another GL backend, a GPU) change a few pixels of the same picture.
CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--use-angle=swiftshader",
    "--enable-unsafe-swiftshader", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-extensions", "--hide-scrollbars", "--force-device-scale-factor=1",
    "--mute-audio",
]
REPORT_LIMIT = 16 * 1024 * 1024  # what the page reports is small; anything larger is refused
TYPES = {".js": "text/javascript", ".mjs": "text/javascript", ".wasm": "application/wasm",
         ".html": "text/html; charset=utf-8", ".css": "text/css", ".json": "application/json",
         ".usda": "text/plain; charset=utf-8"}


class ViewerServer(http.server.ThreadingHTTPServer):
    """Serves the page (/), its scripts (/viewer/), three.js and TinyUSDZ (/deps/NAME/), the one
    layer it was started for (/layer/NAME) and takes the page's report (POST /report)."""

    daemon_threads = True

    def __init__(self, port, layer):
        super().__init__(("127.0.0.1", port), ViewerRequest)
        self.layer = layer
        self.layer_url = "/layer/" + urllib.parse.quote(layer.name)
        self.report = None
        self.report_arrived = threading.Condition()

    def take_report(self, report):
        with self.report_arrived:
            # Reports can arrive out of order: the page's latest one counts.
            if self.report is None or report.get("sequence", 0) >= self.report.get("sequence", 0):
                self.report = report
            self.report_arrived.notify_all()


class ViewerRequest(http.server.BaseHTTPRequestHandler):
    server_version = "quorvel-view"
    timeout = 30  # seconds a client may stall a request

    def log_message(self, format, *args):  # noqa: A002 (the base class's name)
        pass  # one line per request would bury the address the user needs

    def send_text(self, status, text):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_file(self, path):
        if path.exists() and not path.is_file():
            # A device or a pipe could block or never end.
            return self.send_text(403, f"not a regular file: {path}")
        try:
            source = open(path, "rb")
            size = os.fstat(source.fileno()).st_size
        except FileNotFoundError:
            return self.send_text(404, f"no such file: {path}")
        except OSError as e:
            return self.send_text(403, f"cannot read {path}: {e.strerror}")
        with source:
            self.send_response(200)
            content_type = TYPES.get(path.suffix) or mimetypes.guess_type(path.name)[0]
            self.send_header("Content-Type", content_type or "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            shutil.copyfileobj(source, self.wfile)  # a large layer is not held whole

    def do_GET(self):  # noqa: N802 (the base class's name)
        path = urllib.parse.urlsplit(self.path).path
        if path in ("/", "/index.html"):
            return self.send_file(VIEWER / "index.html")
        if path == self.server.layer_url:
            return self.send_file(self.server.layer)
        for prefix, base in [("/viewer/", VIEWER)] + [(f"/deps/{n}/", d) for n, d in DEPS.items()]:
            if path.startswith(prefix):
                wanted = (base / urllib.parse.unquote(path[len(prefix):])).resolve()
                # Only what lies inside the folder: no way out with "..".
                if wanted.is_relative_to(base) and wanted.is_file():
                    return self.send_file(wanted)
                break
        self.send_text(404, f"not found: {path}")

    def do_POST(self):  # noqa: N802
        if urllib.parse.urlsplit(self.path).path != "/report":
            return self.send_text(404, "not found")
        try:
            length = int(self.headers.get("Content-Length", ""))
        except ValueError:
            return self.send_text(411, "a report needs its length")
        if not 0 <= length <= REPORT_LIMIT:
            return self.send_text(413, "report too large")
        try:
            report = json.loads(self.rfile.read(length))
        except ValueError:
            return self.send_text(400, "the report is not JSON")
        if not isinstance(report, dict):
            return self.send_text(400, "the report is not an object")
        self.server.take_report(report)
        self.send_text(200, "ok")


# --- command line -----------------------------------------------------------------------------

def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="quorvel-view", description=__doc__.split("\n\n")[0].split(": ", 1)[1],
        epilog="The page takes ?file=URL&t=TIME; hover an element for its name, the slider and "
               "Play move through the time codes.")
    parser.add_argument("file", metavar="FILE.usda", help="a baked capture (quorvel-bake)")
    parser.add_argument("--port", type=port_number, default=0,
                        help="port on 127.0.0.1 (default: a free one)")
    parser.add_argument("--screenshot", metavar="OUT.png",
                        help="render one picture headless in Chromium and exit")
    parser.add_argument("--time", metavar="T", type=finite_number,
                        help="time code of the picture (default: the middle of the file's range)")
    parser.add_argument("--size", metavar="WxH", type=window_size, default=(1280, 800),
                        help="picture size in pixels (default 1280x800)")
    parser.add_argument("--report", metavar="OUT.json",
                        help="with --screenshot: write what the page drew (time code, elements "
                             "shown, each element's place on the picture) as JSON")
    parser.add_argument("--timeout", type=float, default=120.0,
                        help="seconds Chromium may take for the picture (default 120)")
    args = parser.parse_args(argv)
    if args.report and not args.screenshot:
        parser.error("--report goes with --screenshot")
    if args.time is not None and not args.screenshot:
        parser.error("--time goes with --screenshot (the page takes ?t=)")
    return args


def port_number(text):
    try:
        port = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a port number: {text!r}") from None
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError(f"a port is 1..65535 (0: a free one), not {port}")
    return port


def finite_number(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if value != value or value in (float("inf"), float("-inf")):
        raise argparse.ArgumentTypeError(f"not a finite number: {text!r}")
    return value


def window_size(text):
    match = re.fullmatch(r"(\d{2,5})x(\d{2,5})", text)
    if not match:
        raise argparse.ArgumentTypeError(f"expected WIDTHxHEIGHT, as 1280x800, not {text!r}")
    return int(match[1]), int(match[2])


def missing_dependencies():
    missing = [name for name, folder in DEPS.items() if not folder.is_dir()]
    return [f"{name} is not installed in {DEPS[name]}" for name in missing]


def middle_time(layer):
    """The middle of the layer's startTimeCode..endTimeCode, read from its header; None when the
    file cannot be read (the page then says why)."""
    try:
        with open(layer, "rb") as handle:
            head = handle.read(64 * 1024).decode("utf-8", "replace")
    except OSError:
        return None
    found = {}
    for key in ("startTimeCode", "endTimeCode"):
        match = re.search(rf"\b{key}\s*=\s*(-?[\d.]+(?:[eE][-+]?\d+)?)", head)
        if match:
            found[key] = float(match[1])
    if len(found) != 2:
        return None
    return (found["startTimeCode"] + found["endTimeCode"]) / 2


def page_address(server, time=None, report=False):
    query = {"file": server.layer_url}
    if time is not None:
        query["t"] = repr(time)
    if report:
        query["report"] = "1"
    return f"http://127.0.0.1:{server.server_address[1]}/?{urllib.parse.urlencode(query, safe='/')}"


def serve(server):
    print(f"quorvel-view: serving {server.layer} on 127.0.0.1")
    print(f"open {page_address(server)}  (Ctrl-C stops)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        print("\nquorvel-view: stopped")
    return 0


def run_chromium(args, url, out):
    """Chromium's exit code and its last lines of output; every run has a new, empty profile and
    is killed (with what it started) when it overruns the timeout."""
    with tempfile.TemporaryDirectory(prefix="quorvel-view-") as profile:
        command = [CHROMIUM, *CHROMIUM_FLAGS, f"--user-data-dir={profile}",
                   f"--window-size={args.size[0]},{args.size[1]}",
                   # Virtual time runs only while nothing loads: this is the page's own time
                   # after the file and the scripts arrived.
                   "--virtual-time-budget=5000", f"--screenshot={out}", url]
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        try:
            output, _ = process.communicate(timeout=args.timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            return None, f"Chromium took longer than {args.timeout:g} s"
        tail = "\n".join(output.decode(errors="replace").strip().splitlines()[-5:])
        return process.returncode, tail


def screenshot(server, args):
    if not os.access(CHROMIUM, os.X_OK):
        print(f"quorvel-view: no Chromium at {CHROMIUM} (scripts/install-viewer.sh installs "
              "Debian's chromium)", file=sys.stderr)
        return 1
    out = pathlib.Path(args.screenshot).resolve()
    if not out.parent.is_dir():
        print(f"quorvel-view: the folder of {args.screenshot} does not exist", file=sys.stderr)
        return 1
    time = args.time if args.time is not None else middle_time(server.layer)
    url = page_address(server, time, report=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        code, tail = run_chromium(args, url, out)
    finally:
        server.shutdown()
    report = server.report
    if code != 0 or not out.is_file():
        print(f"quorvel-view: Chromium made no picture (exit {code}): {printable(tail)}",
              file=sys.stderr)
        return 1
    if report is None:
        print(f"quorvel-view: the page reported nothing; Chromium said: {printable(tail)}",
              file=sys.stderr)
        return 1
    if args.report:
        pathlib.Path(args.report).write_text(json.dumps(report, indent=1) + "\n")
    if report.get("state") != "ready":
        error = str(report.get("error", "the page could not draw the file"))
        print(f"quorvel-view: {printable(error)}", file=sys.stderr)
        return 1
    print(f"{args.screenshot}: {server.layer.name} at time code {report['time']:g}, "
          f"{report['shown']} of {report['total']} elements shown")
    return 0


def printable(text):
    """Text from the file (the reader's message quotes it) without control characters."""
    return "".join(c if c.isprintable() or c in "\n\t" else f"\\x{ord(c):02x}" for c in text)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    missing = missing_dependencies()
    if missing:
        print(f"quorvel-view: {'; '.join(missing)}: run scripts/install-viewer.sh",
              file=sys.stderr)
        return 1
    layer = pathlib.Path(args.file).absolute()
    try:
        server = ViewerServer(args.port, layer)
    except OSError as e:
        print(f"quorvel-view: cannot listen on 127.0.0.1:{args.port}: {e.strerror}",
              file=sys.stderr)
        return 1
    with server:
        return screenshot(server, args) if args.screenshot else serve(server)


if __name__ == "__main__":
    sys.exit(main())
