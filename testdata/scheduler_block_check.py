#!/usr/bin/python3
"""Decodes the scheduler service's journal: one procedure call per line,
"call proc=P fault=F request=HEX reply=HEX", the request being the interface
identity (UUID in little-endian binary form, major and minor version) and the
NDR of procedure 0: an unsigned short size, two bytes of alignment, the
conformant byte array (a 32-bit count, then the bytes); the reply the array
again (count, bytes).

The array is the request block, little-endian:
   0 format, 4 operation (status on the way back), 8 session id,
  12 task id low, 16 task body (3356 bytes), 1072 parameter,
  1240 user text (256 UTF-16 units), 2276 output,
  2280 GUID text (UTF-16, zero-terminated), 3312 task id high.
Operation 73 has 28 bytes: 12/16 result id, 20/24 task id. Operation 70 has
16 bytes.

Prints one line per call with the fields of its operation.
"""
import struct
import sys
import uuid


def u32(block, offset):
    return struct.unpack_from("<I", block, offset)[0]


def utf16_text(block, offset, size):
    raw = block[offset:offset + size]
    units = []
    for i in range(0, len(raw), 2):
        unit = raw[i:i + 2]
        if unit == b"\0\0":
            break
        units.append(unit)
    return b"".join(units).decode("utf-16-le")


def unpack_array(ndr, with_size):
    if with_size:
        size, pad = struct.unpack_from("<HH", ndr, 0)
        if pad != 0:
            return None, "padding"
        count = u32(ndr, 4)
        data = ndr[8:]
        if count != size or len(data) != count:
            return None, "size %d count %d bytes %d" % (size, count, len(data))
        return data, None
    count = u32(ndr, 0)
    data = ndr[4:]
    if len(data) != count:
        return None, "count %d bytes %d" % (count, len(data))
    return data, None


def describe(block):
    fmt, op = u32(block, 0), u32(block, 4)
    fields = ["op=%d" % op, "size=%d" % len(block), "format=%d" % fmt]
    if op == 70:
        fields += ["session=%d" % u32(block, 8), "pid=%d" % u32(block, 12)]
    elif op == 73:
        fields += ["result=%d:%d" % (u32(block, 12), u32(block, 16)),
                   "task=%d:%d" % (u32(block, 20), u32(block, 24))]
    else:
        fields.append("id=%d:%d" % (u32(block, 12), u32(block, 3312)))
        if op in (0, 19, 20):
            fields.append("guid=%s" % utf16_text(block, 2280, 512))
        if op in (4, 17):
            fields += ["session=%d" % u32(block, 8), "parameter=%d" % u32(block, 1072)]
    return fields


def main(path):
    with open(path) as f:
        for line in f:
            parts = dict(p.split("=", 1) for p in line.split()[1:])
            request = bytes.fromhex(parts["request"])
            iface = uuid.UUID(bytes_le=request[:16])
            major, minor = struct.unpack_from("<HH", request, 16)
            head = "%s %d.%d proc=%s" % (iface, major, minor, parts["proc"])
            if parts["fault"] != "0":
                print(head + " fault=" + parts["fault"])
                continue
            block, problem = unpack_array(request[20:], True)
            if problem:
                print(head + " bad request " + problem)
                continue
            answer, problem = unpack_array(bytes.fromhex(parts["reply"]), False)
            if problem:
                print(head + " bad reply " + problem)
                continue
            if len(answer) != len(block):
                print(head + " reply of another size")
                continue
            print(" ".join([head] + describe(block) + ["status=%d" % u32(answer, 4)]))


if __name__ == "__main__":
    main(sys.argv[1])
