#!/usr/bin/env python3
"""A TLS proxy in front of the reference simulator that passes every exchange through unchanged,
except that, once the trigger file exists, the next frame answer carrying a frame is replaced by
one hostile document: a frame whose "ids" list is one-digit numbers (or, with --strings,
one-digit texts, which are well-formed ids), about 8.2 MB, under the connector's body limit.
The session benchmark measures what the connector keeps after it.

    hostile_proxy.py --upstream-port P --trigger FILE [--size BYTES] [--strings]

Prints "LISTENING <port>" on standard output once it accepts connections; ends on SIGTERM.
"""

import argparse
import pathlib
import socket
import socketserver
import ssl
import sys
import threading

from simulator.simulator import make_tls_context

HOST = "127.0.0.1"
TIMEOUT = 30.0


def hostile_document(size, strings):
    """A frame document of about `size` bytes whose one population lists one-digit ids."""
    one = '"1"' if strings else "1"
    head = ('{"id": 1, "fullFrame": false, "staticsAttributes": [], "staticsVariants": [], '
            '"populations": [{"path": "/World/Synthetic/", "attributes": [], "variants": [], '
            '"ids": [' + one)
    tail = ']}]}'
    count = max(0, (size - len(head) - len(tail)) // (len(one) + 1))
    return (head + ("," + one) * count + tail).encode()


def read_head(stream):
    """Bytes up to and including the empty line that ends an HTTP head, and what came after."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = stream.recv(65536)
        if not chunk:
            break
        data += chunk
    head, sep, rest = data.partition(b"\r\n\r\n")
    return head + sep, rest


def read_to_end(stream):
    chunks = []
    while True:
        try:
            chunk = stream.recv(1 << 20)
        except (ssl.SSLError, OSError):
            break  # the simulator closes without a TLS close_notify: the body has ended
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


class State:
    def __init__(self, trigger, size):
        self.trigger = pathlib.Path(trigger)
        self.size = size
        self.sent = False
        self.lock = threading.Lock()

    def take_swap(self):
        """True once: for the first frame answer after the trigger file appeared."""
        with self.lock:
            if self.sent or not self.trigger.exists():
                return False
            self.sent = True
            return True


def serve(args):
    server_context = make_tls_context("1.2")
    client_context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    client_context.check_hostname = False
    client_context.verify_mode = ssl.CERT_NONE
    state = State(args.trigger, args.size)
    hostile = hostile_document(args.size, args.strings)

    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            self.request.settimeout(TIMEOUT)
            try:
                with server_context.wrap_socket(self.request, server_side=True) as client:
                    head, rest = read_head(client)
                    target = head.split(b" ", 2)[1] if head.count(b" ") >= 2 else b""
                    with socket.create_connection((HOST, args.upstream_port), TIMEOUT) as raw:
                        with client_context.wrap_socket(raw) as upstream:
                            upstream.sendall(head + rest)  # GET requests: no body follows
                            answer = read_to_end(upstream)
                    answer_head, _, body = answer.partition(b"\r\n\r\n")
                    is_frame = (target.startswith(b"/omni_frame") and
                                answer_head.startswith(b"HTTP/1.0 200") and len(body) > 100)
                    if is_frame and state.take_swap():
                        lines = [line for line in answer_head.split(b"\r\n")
                                 if not line.lower().startswith(b"content-length:")]
                        lines.append(b"Content-Length: %d" % len(hostile))
                        answer = b"\r\n".join(lines) + b"\r\n\r\n" + hostile
                        print(f"hostile frame of {len(hostile)} bytes sent", file=sys.stderr,
                              flush=True)
                    client.sendall(answer)
            except (OSError, ssl.SSLError) as error:
                print(f"exchange failed: {error!r}", file=sys.stderr, flush=True)

    class Server(socketserver.ThreadingTCPServer):
        daemon_threads = True
        allow_reuse_address = True

    with Server((HOST, 0), Handler) as server:
        print(f"LISTENING {server.server_address[1]}", flush=True)
        server.serve_forever()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--upstream-port", type=int, required=True)
    parser.add_argument("--trigger", required=True)
    parser.add_argument("--size", type=int, default=8_200_000)
    parser.add_argument("--strings", action="store_true", help="one-digit texts, not numbers")
    serve(parser.parse_args())


if __name__ == "__main__":
    main()
