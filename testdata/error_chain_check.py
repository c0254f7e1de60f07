#!/usr/bin/python3
"""Independent reader and writer of serialised error chains for the interop
tests, written from the format's description alone.

Format (little-endian): version byte 1; then records until the data ends:
  code u32, line tag low u32, line tag high u32, UTF-8 text + NUL,
  properties: name + NUL, type letter, value; a NUL byte ends them.
  "A": narrow text + NUL   "W": UTF-8 text + NUL   "N": u64
A code of 0 ends the chain; a record needs at least 12 bytes to start.

  error_chain_check.py read <file>    file: hex of a chain. Prints, per record,
      "record <code> <tag>", "text <hex of UTF-8>", then per property
      "prop <name> <letter> <value>" (hex of the bytes for A and W, decimal
      for N), then "end".
  error_chain_check.py write <file>   file: lines in the same language; prints
      the chain's bytes as hex.
Texts go through Python's UTF-8 codec with "surrogatepass", so unpaired
surrogates travel as three-byte forms.
"""
import struct
import sys


def read_chain(data):
    out = []
    if not data or data[0] != 1:
        return out
    pos = 1
    while len(data) - pos >= 12:
        code, low, high = struct.unpack_from("<III", data, pos)
        if code == 0:
            break
        pos += 12
        end = data.find(b"\0", pos)
        if end < 0:
            break
        text = data[pos:end]
        text.decode("utf-8", "surrogatepass")  # must be valid
        pos = end + 1
        props = []
        ok = True
        while True:
            if pos >= len(data):
                ok = False
                break
            if data[pos] == 0:
                pos += 1
                break
            end = data.find(b"\0", pos)
            if end < 0 or end + 1 >= len(data):
                ok = False
                break
            name = data[pos:end].decode("ascii")
            letter = chr(data[end + 1])
            pos = end + 2
            if letter in "AW":
                end = data.find(b"\0", pos)
                if end < 0:
                    ok = False
                    break
                value = data[pos:end]
                if letter == "W":
                    value.decode("utf-8", "surrogatepass")
                props.append((name, letter, value.hex()))
                pos = end + 1
            elif letter == "N":
                if len(data) - pos < 8:
                    ok = False
                    break
                props.append((name, letter, str(struct.unpack_from("<Q", data, pos)[0])))
                pos += 8
            else:
                ok = False
                break
        if not ok:
            break
        out.append("record %d %d" % (code, (high << 32) | low))
        out.append("text " + text.hex())
        for name, letter, value in props:
            out.append("prop %s %s %s" % (name, letter, value))
        out.append("end")
    return out


def write_chain(lines):
    data = bytearray([1])
    for line in lines:
        words = line.split()
        if not words:
            continue
        if words[0] == "record":
            tag = int(words[2])
            data += struct.pack("<III", int(words[1]), tag & 0xFFFFFFFF, tag >> 32)
        elif words[0] == "text":
            data += bytes.fromhex(words[1] if len(words) > 1 else "") + b"\0"
        elif words[0] == "prop":
            name, letter, value = words[1], words[2], words[3] if len(words) > 3 else ""
            data += name.encode("ascii") + b"\0" + letter.encode("ascii")
            if letter == "N":
                data += struct.pack("<Q", int(value))
            else:
                data += bytes.fromhex(value) + b"\0"
        elif words[0] == "end":
            data += b"\0"
    return bytes(data)


def main():
    mode, path = sys.argv[1], sys.argv[2]
    with open(path) as f:
        content = f.read()
    if mode == "read":
        print("\n".join(read_chain(bytes.fromhex(content.strip()))))
    elif mode == "write":
        print(write_chain(content.splitlines()).hex())
    else:
        sys.exit("unknown mode " + mode)


main()
