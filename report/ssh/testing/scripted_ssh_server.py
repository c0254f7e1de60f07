#!/usr/bin/python3
"""A scripted SSH-2 server for the client's tests.

Speaks just enough of the protocol to run one diffie-hellman-group1-sha1
key exchange with an ssh-rsa host key, aes128-cbc and hmac-sha1, written
from RFC 4253 apart from the client, then answers service requests in the
way its mode says:

  accept       SERVICE_ACCEPT for every request
  flip-mac     the SERVICE_ACCEPT carries a MAC with one byte flipped
  bad-length   the SERVICE_ACCEPT's packet length is off the block size
  unimplemented  UNIMPLEMENTED naming the request's sequence number
  rekey        before each SERVICE_ACCEPT after the first, a new key
               exchange, started by the server
  rekey-other-key  the same, presenting another host key
  f-one, f-p-minus-one  the key exchange sends f = 1 or f = p - 1 (and signs
               the exchange hash they give), so the shared secret is known

Usage: scripted_ssh_server.py PORT HOST_KEY OTHER_HOST_KEY MODE
It serves connections one after another until it is stopped.
"""
import hashlib
import hmac
import os
import socket
import struct
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

P = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
    "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
    "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF", 16)


def u32(n):
    return struct.pack(">I", n)


def string(b):
    return u32(len(b)) + b


def mpint(n):
    if n == 0:
        return u32(0)
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    if b[0] & 0x80:
        b = b"\0" + b
    return string(b)


class Closed(Exception):
    pass


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.send_seq = 0
        self.recv_seq = 0
        self.enc = self.dec = None
        self.mac_out = self.mac_in = None
        self.session_id = None

    def read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise Closed()
            data += chunk
        return data

    def read_line(self):
        line = b""
        while not line.endswith(b"\n"):
            line += self.read_exact(1)
        return line.rstrip(b"\r\n")

    def send_packet(self, payload, flip_mac=False, bad_length=False):
        block = 16 if self.enc else 8
        pad = block - ((len(payload) + 5) % block)
        if pad < 4:
            pad += block
        length = len(payload) + pad + 1
        if bad_length:
            length += 1
        packet = u32(length) + bytes([pad]) + payload + os.urandom(pad)
        mac = b""
        if self.mac_out:
            mac = hmac.new(self.mac_out, u32(self.send_seq) + packet, hashlib.sha1).digest()
            if flip_mac:
                mac = bytes([mac[0] ^ 1]) + mac[1:]
        if self.enc:
            packet = self.enc.update(packet)
        self.sock.sendall(packet + mac)
        self.send_seq = (self.send_seq + 1) & 0xFFFFFFFF

    def read_packet(self):
        block = 16 if self.dec else 8
        first = self.read_exact(block)
        if self.dec:
            first = self.dec.update(first)
        length = struct.unpack(">I", first[:4])[0]
        rest = self.read_exact(length + 4 - block)
        if self.dec:
            rest = self.dec.update(rest)
        packet = first + rest
        if self.mac_in:
            mac = self.read_exact(20)
            expected = hmac.new(self.mac_in, u32(self.recv_seq) + packet, hashlib.sha1).digest()
            if mac != expected:
                raise Closed()
        self.recv_seq = (self.recv_seq + 1) & 0xFFFFFFFF
        pad = packet[4]
        return packet[5:4 + length - pad]


def get_string(data, at):
    n = struct.unpack(">I", data[at:at + 4])[0]
    return data[at + 4:at + 4 + n], at + 4 + n


def load_key(path):
    with open(path, "rb") as f:
        key = serialization.load_ssh_private_key(f.read(), password=None)
    blob_text = key.public_key().public_bytes(serialization.Encoding.OpenSSH, serialization.PublicFormat.OpenSSH)
    import base64
    return key, base64.b64decode(blob_text.split()[1])


def key_exchange(conn, v_c, v_s, key, blob, mode=""):
    i_s = (bytes([20]) + os.urandom(16) + string(b"diffie-hellman-group1-sha1") + string(b"ssh-rsa") +
           string(b"aes128-cbc") * 2 + string(b"hmac-sha1") * 2 + string(b"none") * 2 + string(b"") * 2 +
           b"\0" + u32(0))
    conn.send_packet(i_s)
    i_c = conn.read_packet()
    if i_c[0] != 20:
        raise Closed()
    init = conn.read_packet()
    if init[0] != 30:
        raise Closed()
    n = struct.unpack(">I", init[1:5])[0]
    e = int.from_bytes(init[5:5 + n], "big")
    y = int.from_bytes(os.urandom(64), "big")
    f = pow(2, y, P)
    k = pow(e, y, P)
    if mode == "f-one":
        f, k = 1, 1
    elif mode == "f-p-minus-one":
        f, k = P - 1, P - 1
    h = hashlib.sha1(string(v_c) + string(v_s) + string(i_c) + string(i_s) + string(blob) + mpint(e) + mpint(f) +
                     mpint(k)).digest()
    if conn.session_id is None:
        conn.session_id = h
    signature = key.sign(h, padding.PKCS1v15(), hashes.SHA1())
    conn.send_packet(bytes([31]) + string(blob) + mpint(f) + string(string(b"ssh-rsa") + string(signature)))
    conn.send_packet(bytes([21]))
    if conn.read_packet() != bytes([21]):
        raise Closed()

    def derive(letter, size):
        out = hashlib.sha1(mpint(k) + h + letter + conn.session_id).digest()
        while len(out) < size:
            out += hashlib.sha1(mpint(k) + h + out).digest()
        return out[:size]

    conn.enc = Cipher(algorithms.AES(derive(b"D", 16)), modes.CBC(derive(b"B", 16))).encryptor()
    conn.dec = Cipher(algorithms.AES(derive(b"C", 16)), modes.CBC(derive(b"A", 16))).decryptor()
    conn.mac_out = derive(b"F", 20)
    conn.mac_in = derive(b"E", 20)


def serve(sock, mode, key, blob, other_key, other_blob):
    conn = Connection(sock)
    v_s = b"SSH-2.0-Scripted_1.0"
    sock.sendall(v_s + b"\r\n")
    v_c = conn.read_line()
    key_exchange(conn, v_c, v_s, key, blob, mode)
    requests = 0
    while True:
        payload = conn.read_packet()
        if payload[0] == 1:
            return
        if payload[0] != 5:
            continue
        sequence = conn.recv_seq - 1
        name, _ = get_string(payload, 1)
        requests += 1
        if mode == "unimplemented":
            conn.send_packet(bytes([3]) + u32(sequence))
            continue
        if mode.startswith("rekey") and requests > 1:
            if mode == "rekey-other-key":
                key_exchange(conn, v_c, v_s, other_key, other_blob)
            else:
                key_exchange(conn, v_c, v_s, key, blob)
        conn.send_packet(bytes([6]) + string(name), flip_mac=mode == "flip-mac", bad_length=mode == "bad-length")


def main():
    port, key_path, other_path, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    key, blob = load_key(key_path)
    other_key, other_blob = load_key(other_path)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(4)
    while True:
        sock, _ = listener.accept()
        try:
            serve(sock, mode, key, blob, other_key, other_blob)
        except (Closed, ConnectionError, struct.error, IndexError):
            pass
        finally:
            sock.close()


if __name__ == "__main__":
    main()
