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
  sftp:OPTIONS  the connection protocol and a small SFTP server over files
               in memory (sftp_mode below), behaving as the comma-separated
               OPTIONS say
  lines=N      N lines of other text before the identification line, then
               as accept
  lines=forever  lines of other text, never an identification line
  ignore-forever  the identification line, then IGNORE packets without end
               instead of a key exchange

Usage: scripted_ssh_server.py PORT HOST_KEY OTHER_HOST_KEY MODE [LOG]
It serves connections one after another until it is stopped. With LOG, one
line per message received after the key exchange is appended there:
"ssh TYPE LENGTH" for each SSH message, "data LENGTH" for each channel data
packet and "sftp TYPE HEX" for each SFTP request (its body after the length
field, in hexadecimal); "overrun N" when channel data goes N bytes past the
window the server gave; "client LINE" for the client's identification line
and "closed" when the client ended the connection in a mode that never
stops sending.
"""
import hashlib
import hmac
import os
import socket
import struct
import sys
import threading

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


class Stall(Exception):
    """The server stops reading the connection."""


class Reset(Exception):
    """The server resets the connection."""


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.send_seq = 0
        self.recv_seq = 0
        self.enc = self.dec = None
        self.mac_out = self.mac_in = None
        self.session_id = None
        self.send_lock = threading.Lock()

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
        with self.send_lock:
            self.send_locked(payload, flip_mac, bad_length)

    def send_locked(self, payload, flip_mac, bad_length):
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


# The connection protocol and SFTP, for the "sftp:" modes. Options:
#   version=N        the SFTP version answered (default 6)
#   maxpacket=N      the channel's maximum packet (default 32768)
#   window=N         the channel's initial window (default 2 MiB); with 0,
#                    one adjustment of 128 KiB follows after 0.3 s
#   adjust-unasked   a window adjustment right after the open confirmation
#   request-want, request-nowant  a channel request from the server after
#                    the subsystem started, with or without want-reply
#   close-ignored    the client's CHANNEL_CLOSE gets no answer
#   close-after-init the server closes the channel after SSH_FXP_VERSION
#   close-on=N       the server closes the channel instead of answering the
#                    first SFTP request of type N
#   auth=ki-one      password refused (only keyboard-interactive offered),
#                    then one prompt, then an empty round, then SUCCESS
#   auth=both        a refused password names "password" and
#                    "keyboard-interactive" as the methods to go on with
#   auth=ki-two      password refused, then an info request of two prompts;
#                    after the client's UNIMPLEMENTED, FAILURE
#   auth=unasked     a USERAUTH_SUCCESS before any login request
#   remove-status=N  REMOVE answers status N
#   open-status=N    OPEN answers status N
#   ignore-setstat   FSETSTAT answers OK and changes nothing
#   realpath=TEXT    REALPATH answers TEXT
#   stray-id         each STATUS reply is preceded by one for an id nobody
#                    asked for
#   bad-length=N     the reply to the first request after INIT carries the
#                    SFTP length N
#   close-status=N   CLOSE answers status N with the text "close refused"
#   close-silent     CLOSE gets no answer
#   write-stall=N    after N WRITE requests the server reads nothing more
#   write-reset=N    after N WRITE requests the server resets the connection
#   rekey-stall=N    after N WRITE requests the server starts a key exchange
#                    and then reads nothing more
#   flood-on-auth    the login request gets no answer but IGNORE, DEBUG and
#                    unknown (number 199) packets without end, DISCONNECT or
#                    not
#   close-when-full  once the client has filled the window, the server waits
#                    a second and closes the channel
PASSWORD = b"secret"


def parse_options(text):
    options = {}
    for item in filter(None, text.split(",")):
        name, _, value = item.partition("=")
        options[name] = value if _ else True
    return options


class SftpServer:
    def __init__(self, conn, options, log):
        self.conn = conn
        self.options = options
        self.log = log
        self.version = int(options.get("version", 6))
        self.files = {"/data/u/present.txt": bytearray(b"present")}
        self.dirs = {"/", "/data", "/data/u"}
        self.handles = {}
        self.next_handle = 0
        self.pending = b""
        self.replies = 0
        self.writes = 0
        self.closed = False
        self.channel = u32(0)  # the client's number for the channel

    def send(self, body, length=None):
        packet = u32(len(body) if length is None else length) + body
        self.conn.send_packet(bytes([94]) + self.channel + string(packet))

    def status(self, rid, code, text=b""):
        if "stray-id" in self.options:
            self.send(bytes([101]) + u32(rid + 1000) + u32(4) + string(b"") + string(b""))
        self.send(bytes([101]) + u32(rid) + u32(code) + string(text) + string(b""))

    def attrs(self, path):
        if path in self.dirs:
            size, mode, kind = 0, 0o40755, 2
        else:
            size, mode, kind = len(self.files[path]), 0o100644, 1
        if self.version <= 3:
            return u32(0x5) + struct.pack(">Q", size) + u32(mode)
        return u32(0x5) + bytes([kind]) + struct.pack(">Q", size) + u32(mode)

    def handle(self, what):
        self.next_handle += 1
        h = b"h%d" % self.next_handle
        self.handles[h] = what
        return h

    def feed(self, data):
        self.pending += data
        while len(self.pending) >= 4:
            n = struct.unpack(">I", self.pending[:4])[0]
            if len(self.pending) < 4 + n:
                break
            body, self.pending = self.pending[4:4 + n], self.pending[4 + n:]
            self.log("sftp %d %s" % (body[0], body[1:].hex()))
            self.request(body)

    def request(self, body):
        kind = body[0]
        if kind == 1:
            self.send(bytes([2]) + u32(self.version))
            if "close-after-init" in self.options:
                self.closed = True
                self.conn.send_packet(bytes([97]) + self.channel)
            return
        rid = struct.unpack(">I", body[1:5])[0]
        if self.options.get("close-on") == str(kind):
            self.closed = True
            self.conn.send_packet(bytes([97]) + self.channel)
            return
        self.replies += 1
        if self.replies == 1 and "bad-length" in self.options:
            self.send(bytes([101]) + u32(rid) + u32(0), int(self.options["bad-length"]))
            return
        path, at = get_string(body, 5)
        path = path.decode("utf-8", "replace") if kind not in (4, 5, 6, 8, 10, 12) else path
        if kind == 3:  # OPEN
            if "open-status" in self.options:
                return self.status(rid, int(self.options["open-status"]))
            flags = struct.unpack(">I", body[at:at + 4])[0] if self.version <= 4 else \
                struct.unpack(">I", body[at + 4:at + 8])[0]
            create = (flags & 0x08) if self.version <= 4 else flags in (1, 3)
            if path not in self.files:
                if not create:
                    return self.status(rid, 2)
                self.files[path] = bytearray()
            if create and (self.version > 4 and flags == 1 or self.version <= 4 and flags & 0x10):
                self.files[path] = bytearray()
            self.send(bytes([102]) + u32(rid) + string(self.handle(path)))
        elif kind == 4:  # CLOSE
            self.handles.pop(path, None)
            if "close-silent" in self.options:
                return
            if "close-status" in self.options:
                return self.status(rid, int(self.options["close-status"]), b"close refused")
            self.status(rid, 0)
        elif kind == 5:  # READ
            data = self.files[self.handles[path]]
            offset, count = struct.unpack(">QI", body[at:at + 12])
            if offset >= len(data):
                return self.status(rid, 1)
            self.send(bytes([103]) + u32(rid) + string(bytes(data[offset:offset + count])))
        elif kind == 6:  # WRITE
            self.writes += 1
            if self.options.get("write-stall") == str(self.writes):
                raise Stall()
            if self.options.get("write-reset") == str(self.writes):
                raise Reset()
            if self.options.get("rekey-stall") == str(self.writes):
                self.conn.send_packet(bytes([20]) + os.urandom(16) + string(b"diffie-hellman-group1-sha1") +
                                      string(b"ssh-rsa") + string(b"aes128-cbc") * 2 + string(b"hmac-sha1") * 2 +
                                      string(b"none") * 2 + string(b"") * 2 + b"\0" + u32(0))
                raise Stall()
            data = self.files[self.handles[path]]
            offset = struct.unpack(">Q", body[at:at + 8])[0]
            chunk, _ = get_string(body, at + 8)
            if len(data) < offset:
                data.extend(b"\0" * (offset - len(data)))
            data[offset:offset + len(chunk)] = chunk
            self.status(rid, 0)
        elif kind in (7, 8):  # LSTAT, FSTAT
            if kind == 8:
                path = self.handles[path]
            if path not in self.files and path not in self.dirs:
                return self.status(rid, 2)
            self.send(bytes([105]) + u32(rid) + self.attrs(path))
        elif kind == 9:  # SETSTAT
            self.status(rid, 0)
        elif kind == 10:  # FSETSTAT
            if "ignore-setstat" not in self.options:
                size = struct.unpack(">Q", body[-8:])[0]
                data = self.files[self.handles[path]]
                del data[size:]
                data.extend(b"\0" * (size - len(data)))
            self.status(rid, 0)
        elif kind == 11:  # OPENDIR
            if path not in self.dirs:
                return self.status(rid, 2)
            self.send(bytes([102]) + u32(rid) + string(self.handle(["."] + [".."] + sorted(
                p[len(path.rstrip("/")) + 1:] for p in list(self.files) + list(self.dirs)
                if p != path and p.rsplit("/", 1)[0] == path.rstrip("/")))))
        elif kind == 12:  # READDIR
            names = self.handles[path]
            if not names:
                return self.status(rid, 1)
            self.handles[path] = []
            dir_path = "/data/u"
            entries = b""
            for name in names:
                full = dir_path + "/" + name
                entry_attrs = self.attrs(full if (full in self.files or full in self.dirs) else dir_path)
                entries += string(name.encode()) + (string(b"longname") if self.version <= 3 else b"") + entry_attrs
            self.send(bytes([104]) + u32(rid) + u32(len(names)) + entries)
        elif kind == 13:  # REMOVE
            if "remove-status" in self.options:
                return self.status(rid, int(self.options["remove-status"]))
            self.status(rid, 0 if self.files.pop(path, None) is not None else 2)
        elif kind == 14:  # MKDIR
            self.dirs.add(path)
            self.status(rid, 0)
        elif kind == 15:  # RMDIR
            self.dirs.discard(path)
            self.status(rid, 0)
        elif kind == 16:  # REALPATH
            answer = self.options.get("realpath", "/data/u").encode("utf-8", "surrogateescape")
            name = string(answer) + (string(answer) if self.version <= 3 else b"") + \
                (u32(0) if self.version <= 3 else u32(0) + bytes([5]))
            self.send(bytes([104]) + u32(rid) + u32(1) + name)
        elif kind == 18:  # RENAME
            new, _ = get_string(body, at)
            new = new.decode()
            if path in self.files:
                self.files[new] = self.files.pop(path)
            self.status(rid, 0)
        else:
            self.status(rid, 8)


def sftp_mode(conn, text, log):
    options = parse_options(text)
    sftp = SftpServer(conn, options, log)
    window_sent = int(options.get("window", 2 << 20))
    taken = 0
    flooding = False
    while True:
        payload = conn.read_packet()
        kind = payload[0]
        log("ssh %d %d" % (kind, len(payload)))
        if kind == 1 and not flooding:
            return
        if kind == 5:
            name, _ = get_string(payload, 1)
            conn.send_packet(bytes([6]) + string(name))
            if options.get("auth") == "unasked":
                conn.send_packet(bytes([52]))
        elif kind == 50 and "flood-on-auth" in options:
            # The flood goes on whatever the client says, DISCONNECT too,
            # until the client drops the connection.
            flooding = True
            threading.Thread(target=flood, args=(conn,), daemon=True).start()
        elif kind == 50:
            user, at = get_string(payload, 1)
            service, at = get_string(payload, at)
            method, at = get_string(payload, at)
            auth = options.get("auth", "")
            if method == b"password":
                password, _ = get_string(payload, at + 1)
                if auth.startswith("ki"):
                    conn.send_packet(bytes([51]) + string(b"publickey,keyboard-interactive") + b"\0")
                else:
                    methods = b"publickey,password" + (b",keyboard-interactive" if auth == "both" else b"")
                    conn.send_packet(bytes([52]) if password == PASSWORD else bytes([51]) + string(methods) + b"\0")
            elif method == b"keyboard-interactive":
                prompts = 2 if auth == "ki-two" else 1
                conn.send_packet(bytes([60]) + string(b"") + string(b"") + string(b"") + u32(prompts) +
                                 (string(b"Password: ") + b"\0") * prompts)
        elif kind == 61:
            count = struct.unpack(">I", payload[1:5])[0]
            if count == 1:
                answer, _ = get_string(payload, 5)
                if answer != PASSWORD:
                    conn.send_packet(bytes([51]) + string(b"keyboard-interactive") + b"\0")
                else:
                    conn.send_packet(bytes([60]) + string(b"") + string(b"") + string(b"") + u32(0))
            else:
                conn.send_packet(bytes([52]))
        elif kind == 3 and options.get("auth") == "ki-two":
            conn.send_packet(bytes([51]) + string(b"publickey,keyboard-interactive") + b"\0")
        elif kind == 90:
            conn.send_packet(bytes([91]) + payload[12:16] + u32(7) + u32(window_sent) +
                             u32(int(options.get("maxpacket", 32768))))
            if window_sent == 0:
                def adjust(recipient=payload[12:16]):
                    import time
                    time.sleep(0.3)
                    conn.send_packet(bytes([93]) + recipient + u32(128 << 10))
                threading.Thread(target=adjust, daemon=True).start()
                window_sent = 128 << 10
            if "adjust-unasked" in options:
                conn.send_packet(bytes([93]) + payload[12:16] + u32(1000))
                window_sent += 1000
            channel = sftp.channel = payload[12:16]
        elif kind == 98:
            conn.send_packet(bytes([99]) + channel)
            if "request-want" in options or "request-nowant" in options:
                conn.send_packet(bytes([98]) + channel + string(b"keepalive@example.com") +
                                 (b"\1" if "request-want" in options else b"\0"))
        elif kind == 94:
            data, _ = get_string(payload, 5)
            log("data %d" % len(data))
            taken += len(data)
            if taken > window_sent:
                log("overrun %d" % (taken - window_sent))
            if taken == window_sent and "close-when-full" in options:
                def close_later(recipient=channel):
                    import time
                    time.sleep(1)
                    conn.send_packet(bytes([97]) + recipient)
                threading.Thread(target=close_later, daemon=True).start()
            if window_sent - taken < (1 << 20) and window_sent >= (128 << 10):
                conn.send_packet(bytes([93]) + channel + u32(2 << 20))
                window_sent += 2 << 20
            if not sftp.closed:
                sftp.feed(data)
        elif kind == 97:
            if "close-ignored" not in options and not sftp.closed:
                conn.send_packet(bytes([97]) + channel)


def flood(conn):
    """IGNORE, DEBUG and unknown packets as fast as the client takes them."""
    filler = os.urandom(16000)
    packets = [bytes([2]) + string(filler), bytes([4]) + b"\0" + string(filler) + string(b""),
               bytes([199]) + filler]
    try:
        while True:
            for packet in packets:
                conn.send_packet(packet)
    except OSError:
        pass


def send_forever(sock, chunk, log):
    """Sends the chunk until the client ends the connection."""
    try:
        while True:
            sock.sendall(chunk)
    except OSError:
        log("closed")


def serve(sock, mode, key, blob, other_key, other_blob, log):
    conn = Connection(sock)
    v_s = b"SSH-2.0-Scripted_1.0"
    if mode == "lines=forever":
        def read_identification():
            try:
                log("client " + conn.read_line().decode("latin-1"))
            except (Closed, OSError):
                pass
        threading.Thread(target=read_identification, daemon=True).start()
        send_forever(sock, b"not yet\r\n" * 1000, log)
        return
    if mode.startswith("lines="):
        sock.sendall(b"".join(b"line %d\r\n" % n for n in range(int(mode[6:]))))
        mode = "accept"
    sock.sendall(v_s + b"\r\n")
    v_c = conn.read_line()
    log("client " + v_c.decode("latin-1"))
    if mode == "ignore-forever":
        packet = u32(12) + bytes([10]) + bytes([2]) + bytes(10)
        send_forever(sock, packet * 4096, log)
        return
    key_exchange(conn, v_c, v_s, key, blob, mode)
    if mode.startswith("sftp:"):
        sftp_mode(conn, mode[5:], log)
        return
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
    log_path = sys.argv[5] if len(sys.argv) > 5 else None

    def log(line):
        if log_path:
            with open(log_path, "a") as f:
                f.write(line + "\n")

    key, blob = load_key(key_path)
    other_key, other_blob = load_key(other_path)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(4)
    while True:
        sock, _ = listener.accept()
        try:
            serve(sock, mode, key, blob, other_key, other_blob, log)
        except Stall:
            threading.Event().wait(600)
        except Reset:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except (Closed, ConnectionError, struct.error, IndexError):
            pass
        finally:
            sock.close()


if __name__ == "__main__":
    main()
