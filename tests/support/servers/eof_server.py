#!/usr/bin/env python3
"""A TLS server whose response ends in one of the ways a stream can end: after a TLS close
notification or at a bare TCP close, with or without a Content-Length field.

Usage: eof_server.py CERT KEY notify|abrupt LENGTH|-
Every request gets "HTTP/1.0 200 OK", the field "Content-Length: LENGTH" unless LENGTH is "-",
and the body "to the end"; then, with "notify", a close notification before the socket closes.
The first line on standard output is "listening on 127.0.0.1:PORT"; it serves until killed.
"""

import socket
import ssl
import sys

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
notify = sys.argv[3] == "notify"
fields = b"" if sys.argv[4] == "-" else b"Content-Length: %s\r\n" % sys.argv[4].encode()
listener = socket.create_server(("127.0.0.1", 0))
print("listening on 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
while True:
    raw, _ = listener.accept()
    raw.settimeout(10)
    conn = raw
    try:
        conn = context.wrap_socket(raw, server_side=True)
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = conn.recv(4096)
            if not chunk:
                break
            head += chunk
        conn.sendall(b"HTTP/1.0 200 OK\r\n" + fields + b"\r\nto the end")
        if notify:
            conn = conn.unwrap()
    except (OSError, ValueError):
        pass
    finally:
        conn.close()  # a TLS socket closes without a close notification
