#!/usr/bin/env python3
"""A TLS server that sends a 200 response of `pieces` pieces of 1000 bytes, `gap` ms apart, with a
pause of `stall` ms before the middle piece: GET /drip?pieces=N&gap=MS&stall=MS.

Usage: drip_server.py CERT KEY
One thread per connection, so a client that gave up delays no other. The first line on standard
output is "listening on 127.0.0.1:PORT"; it serves until killed.
"""

import socket
import ssl
import sys
import threading
import time
import urllib.parse

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
listener = socket.create_server(("127.0.0.1", 0))
print("listening on 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
PIECE = b"0123456789" * 100


def serve(raw):
    raw.settimeout(60)
    try:
        conn = context.wrap_socket(raw, server_side=True)
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = conn.recv(4096)
            if not chunk:
                return
            head += chunk
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(head.split(b" ")[1].decode()).query)
        pieces, gap, stall = (int(query[name][0]) for name in ("pieces", "gap", "stall"))
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % (pieces * len(PIECE)))
        for i in range(pieces):
            time.sleep((stall if i == pieces // 2 and stall else gap if i else 0) / 1000)
            conn.sendall(PIECE)
        conn.unwrap()
    except (OSError, ValueError):
        pass
    finally:
        raw.close()


while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
