#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""An X server that lets no client in, or lets one in and then stops.

    fake_x_server.py SOCKET MODE [LOG]

Listens on the UNIX socket SOCKET (/tmp/.X11-unix/XN) and reads each
client's connection setup. MODE "refuse" answers it with status 0 (Failed)
and a reason text that holds terminal escape sequences; MODE "mute" never
answers and keeps the connection open; MODE "stall" answers the first
connection's setup with status 1 (Success) and no more (enough for a client
that reads only whether it is let in), and every later one as "mute" does,
until a connection sends "G" (no setup starts so): then it closes every
connection it keeps waiting, and that one. With LOG, appends one line a setup read: "setup NAME", NAME the
authorization protocol the client sent, "-" for none.
"""
import os
import signal
import socket
import struct
import sys
import threading

REASON = b"\x1b]0;owned\x07\x1b[2J\x1b[31mno entry\x1b[0m"
# Whether a setup has been answered yet ("stall"), and the connections kept
# waiting; both changed under FIRST.
ANSWERED = []
HELD = []
FIRST = threading.Lock()


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def pad(n):
    return (4 - n % 4) % 4


def serve(conn, mode, log):
    head = read_exactly(conn, 1)
    if head == b"G":
        with FIRST:
            for held in HELD:
                try:
                    held.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        conn.close()
        return
    head = head and head + (read_exactly(conn, 11) or b"")
    if not head or len(head) < 12:
        conn.close()
        return
    order = "<" if head[0:1] == b"l" else ">"
    _, _, name_len, data_len = struct.unpack(order + "HHHH", head[2:10])
    auth = read_exactly(conn, name_len + pad(name_len) + data_len + pad(data_len)) or b""
    if log:
        with open(log, "a") as f:
            f.write("setup %s\n" % (auth[:name_len].decode("latin-1") or "-"))
    with FIRST:
        first = not ANSWERED
        ANSWERED.append(True)
    if mode == "stall" and first:
        conn.sendall(struct.pack(order + "BBHHH", 1, 0, 11, 0, 0))
        conn.recv(1)
    elif mode in ("mute", "stall"):
        with FIRST:
            HELD.append(conn)
        conn.recv(1)  # until the client goes away, or "G" comes
        with FIRST:
            HELD.remove(conn)
    else:
        reply = struct.pack(order + "BBHHH", 0, len(REASON), 11, 0,
                            (len(REASON) + pad(len(REASON))) // 4)
        conn.sendall(reply + REASON + b"\0" * pad(len(REASON)))
    conn.close()


def main():
    path, mode = sys.argv[1], sys.argv[2]
    log = sys.argv[3] if len(sys.argv) > 3 else None
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path + ".new")
    server.listen(16)
    os.rename(path + ".new", path)  # the socket appears ready to connect
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        while True:
            conn, _ = server.accept()
            threading.Thread(target=serve, args=(conn, mode, log), daemon=True).start()
    finally:
        os.unlink(path)


if __name__ == "__main__":
    main()
