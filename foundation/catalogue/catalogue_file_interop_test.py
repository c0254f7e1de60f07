#!/usr/bin/python3
"""Reads the built catalogue files on their own, by the file format alone.

Checks the layout (count, block size, offsets inside the block, exact file
length) and a few entries against the numbers the programs' tables list.
Shares nothing with build_catalogue.py: the expected texts are written here
by hand.

Usage: catalogue_file_interop_test.py <bin folder>
"""
import os
import struct
import sys

EXPECTED = {
    "Palisor.msg": (4363, {
        0: ("wide", "Failed to find backup source."),
        1252: ("wide", "Success"),
        1350: ("narrow", "windows-1252"),
        2711: ("wide", "The end of the file has been reached."),
        3676: ("wide", "The specified registry value type is mismatched."),
        4362: ("wide", ".zip"),
    }),
    "Wendlow_static.msg": (236, {
        61: ("wide", "Access to the file or folder is denied."),
        121: ("wide", "Norvale2015"),
        203: ("narrow", "en_US"),
        219: ("wide", "An incorrect symbol after percent (%) sign in URI."),
    }),
    "Ostrel.msg": (1084, {
        39: ("wide", "Vaultkeep"),
        478: ("wide", "The file is read-only."),
        952: ("wide", "Command '{0}' is not found."),
    }),
}


def text_at(block, offset, width):
    if width == "narrow":
        end = block.index(b"\0", offset)
        return block[offset:end].decode("cp1252")
    end = offset
    while block[end:end + 2] != b"\0\0":
        end += 2
    return block[offset:end].decode("utf-16-le")


def main(argv):
    folder = argv[1]
    failures = []
    for name, (count, entries) in EXPECTED.items():
        data = open(os.path.join(folder, name), "rb").read()
        n, size = struct.unpack_from("<II", data, 0)
        if n != count:
            failures.append(f"{name}: {n} entries, expected {count}")
            continue
        if len(data) != 8 + 4 * n + size:
            failures.append(f"{name}: {len(data)} bytes, expected {8 + 4 * n + size}")
        offsets = struct.unpack_from(f"<{n}I", data, 8)
        block = data[8 + 4 * n:]
        if any(o >= size for o in offsets):
            failures.append(f"{name}: an offset lies outside the block")
        if len(set(offsets)) != n:
            failures.append(f"{name}: two entries share an offset")
        for number, (width, expected) in entries.items():
            got = text_at(block, offsets[number], width)
            if got != expected:
                failures.append(f"{name} entry {number}: {got!r}, expected {expected!r}")
    for f in failures:
        print(f)
    print(f"{len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
