#!/usr/bin/env python3
"""Servers a client may reach instead of a simulator: one that speaks no TLS at all, and an HTTPS
server of some other kind that answers every request with 404.

Usage: not_a_simulator.py plain
       not_a_simulator.py https CERT KEY
The first line on standard output is "listening on 127.0.0.1:PORT"; it serves one connection at
a time until killed.
"""

import socket
import ssl
import sys


def plain_text(conn):
    conn.recv(1024)
    conn.sendall(b"hello, this is no TLS server\r\n")


def other_https(context):
    def handle(conn):
        with context.wrap_socket(conn, server_side=True) as tls:
            tls.recv(4096)
            tls.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here\n")
    return handle


def main():
    if sys.argv[1] == "plain":
        handle = plain_text
    else:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        handle = other_https(context)
    listener = socket.create_server(("127.0.0.1", 0))
    print("listening on 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        with conn:
            conn.settimeout(5)
            try:
                handle(conn)
            except OSError:
                pass


if __name__ == "__main__":
    main()
