#!/usr/bin/python3
"""An HTTP(S) server for the report sender's tests, for answers nginx does
not give on request, and for recording the usage events it receives.

Usage: http_test_server.py PORT LOG_FOLDER MODE [CERT KEY CLIENT_CA]
With CERT and KEY it speaks HTTPS, and with CLIENT_CA it asks for a client
certificate signed by that authority. Every request is recorded in
LOG_FOLDER as N.head (the request line and headers as received) and N.body.
MODE says how it answers:
  status=NNN    HTTP/1.1 with that status and the body "answer NNN"
  http10-201    the status line "HTTP/1.0 201 Created"
  silent        reads the request and never answers
  silent-tcp    accepts the connection and never speaks, not even TLS
  stall-body=N  reads the head and N bytes of the body, then nothing more
  reset-body=N  reads the head and N bytes of the body, then resets the
                connection
  trickle=N     reads the body N bytes a second, then answers
                "HTTP/1.1 201 Created"
With stall-body and trickle the server's receive buffer is small, so the
client's sends wait for its reads. A request cut short is recorded with the
part of its body that came.
"""
import os
import socket
import ssl
import struct
import sys
import threading
import time

counter = [0]
lock = threading.Lock()


def read_request(conn, mode):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None, None
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    chunked = False
    for line in head.split(b"\r\n")[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == b"content-length":
            length = int(value.strip())
        if key.strip().lower() == b"transfer-encoding" and b"chunked" in value.lower():
            chunked = True
        if key.strip().lower() == b"expect" and b"100-continue" in value.lower():
            conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    if chunked:
        raise ValueError("chunked bodies are not expected")
    name, _, value = mode.partition("=")
    if name in ("stall-body", "reset-body"):
        length = min(length, int(value))
    rate = int(value) if name == "trickle" else 0
    while len(rest) < length:
        chunk = conn.recv(min(rate // 4 if rate else 65536, length - len(rest)))
        if not chunk:
            break
        rest += chunk
        if rate:
            time.sleep(0.25)
    return head, rest


def serve(conn, folder, mode):
    try:
        head, body = read_request(conn, mode)
        if head is None:
            return
        with lock:
            counter[0] += 1
            n = counter[0]
        with open(os.path.join(folder, "%d.head" % n), "wb") as f:
            f.write(head)
        with open(os.path.join(folder, "%d.body" % n), "wb") as f:
            f.write(body)
        if mode == "silent" or mode.startswith("stall-body="):
            threading.Event().wait(600)
            return
        if mode.startswith("reset-body="):
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        if mode.startswith("trickle="):
            conn.sendall(b"HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        if mode == "http10-201":
            conn.sendall(b"HTTP/1.0 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        status = int(mode.split("=")[1])
        text = b"answer %d" % status
        conn.sendall(b"HTTP/1.1 %d Status\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (status, len(text)) +
                     text)
    except (OSError, ValueError, ssl.SSLError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    port, folder, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    context = None
    if len(sys.argv) > 5:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[4], sys.argv[5])
        if len(sys.argv) > 6:
            context.load_verify_locations(sys.argv[6])
            context.verify_mode = ssl.CERT_REQUIRED
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if mode.startswith("stall-body=") or mode.startswith("trickle="):
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    held = []
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    while True:
        conn, _ = listener.accept()
        if mode == "silent-tcp":
            held.append(conn)
            continue
        if context is not None:
            try:
                conn = context.wrap_socket(conn, server_side=True)
            except (OSError, ssl.SSLError):
                conn.close()
                continue
        threading.Thread(target=serve, args=(conn, folder, mode), daemon=True).start()


if __name__ == "__main__":
    main()
