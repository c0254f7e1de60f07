#!/usr/bin/python3
# Decodes the calls and callbacks a backup-service peer logged, from the NDR
# rules alone, and prints one canonical line for each.
#
# Input lines (others are skipped):
#   request proc=P body=HEX          20-byte interface identity, then NDR
#   callback num=N drep=D body=HEX   NDR in data representation D
# Output lines:
#   request <uuid> <major>.<minor> proc=0
#   request <uuid> <major>.<minor> proc=1 id=I size=S data=HEX
#   callback0 value=V
#   callback1 id=I size=S null | callback1 id=I size=S data=HEX
#   error <what>
#
# NDR: an unsigned long is 4 bytes aligned to 4 in the stream; a conformant
# array is preceded by its unsigned long maximum count; a [ref] pointer puts
# nothing on the wire, a [ptr]/full pointer a 4-byte referent id (0 = null)
# with the pointee deferred after the top-level parameters. The first byte of
# the data representation holds the integer format in its high nibble:
# 0 big-endian, 1 little-endian.
import sys
import uuid


class Stream:
    def __init__(self, data, little):
        self.data = data
        self.pos = 0
        self.little = little

    def align(self, n):
        self.pos = (self.pos + n - 1) // n * n

    def ulong(self):
        self.align(4)
        if self.pos + 4 > len(self.data):
            raise ValueError("short unsigned long at %d" % self.pos)
        value = int.from_bytes(self.data[self.pos:self.pos + 4], "little" if self.little else "big")
        self.pos += 4
        return value

    def raw(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("short array")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def finish(self):
        if self.pos != len(self.data):
            raise ValueError("%d trailing bytes" % (len(self.data) - self.pos))


def decode_request(proc, body):
    if len(body) < 20:
        return "error short interface identity"
    iface = uuid.UUID(bytes_le=bytes(body[:16]))
    major = int.from_bytes(body[16:18], "little")
    minor = int.from_bytes(body[18:20], "little")
    head = "request %s %d.%d proc=%d" % (iface, major, minor, proc)
    s = Stream(body[20:], True)  # requests are sent in the client's (little-endian) form
    if proc == 0:
        s.finish()
        return head
    ident = s.ulong()
    size = s.ulong()
    count = s.ulong()  # the [ref] array's conformance
    if count != size:
        raise ValueError("conformance %d for size %d" % (count, size))
    data = s.raw(count)
    s.finish()
    return "%s id=%d size=%d data=%s" % (head, ident, size, data.hex())


def decode_callback(num, drep, body):
    little = ((drep & 0xFF) >> 4) == 1
    s = Stream(body, little)
    if num == 0:
        value = s.ulong()
        s.finish()
        return "callback0 value=%d" % value
    ident = s.ulong()
    size = s.ulong()
    referent = s.ulong()
    if referent == 0:
        s.finish()
        return "callback1 id=%d size=%d null" % (ident, size)
    count = s.ulong()  # deferred pointee: conformance, then the bytes
    data = s.raw(count)
    s.finish()
    return "callback1 id=%d size=%d data=%s" % (ident, size, data.hex())


def fields(line):
    out = {}
    for part in line.split()[1:]:
        key, _, value = part.partition("=")
        out[key] = value
    return out


def main():
    for line in open(sys.argv[1], encoding="ascii"):
        line = line.strip()
        try:
            if line.startswith("request "):
                f = fields(line)
                print(decode_request(int(f["proc"]), bytes.fromhex(f["body"])))
            elif line.startswith("callback "):
                f = fields(line)
                print(decode_callback(int(f["num"]), int(f["drep"]), bytes.fromhex(f["body"])))
        except ValueError as e:
            print("error %s" % e)


main()
