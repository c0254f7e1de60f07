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
"""
import os
import socket
import ssl
import sys
import threading

counter = [0]
lock = threading.Lock()


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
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
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return head, rest


def serve(conn, folder, mode):
    try:
        head, body = read_request(conn)
        if head is None:
            return
        with lock:
            counter[0] += 1
            n = counter[0]
        with open(os.path.join(folder, "%d.head" % n), "wb") as f:
            f.write(head)
        with open(os.path.join(folder, "%d.body" % n), "wb") as f:
            f.write(body)
        if mode == "silent":
            threading.Event().wait(600)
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
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    while True:
        conn, _ = listener.accept()
        if context is not None:
            try:
                conn = context.wrap_socket(conn, server_side=True)
            except (OSError, ssl.SSLError):
                conn.close()
                continue
        threading.Thread(target=serve, args=(conn, folder, mode), daemon=True).start()


if __name__ == "__main__":
    main()
