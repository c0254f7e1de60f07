#!/usr/bin/python3
"""Answers questions about GUID texts with Python's uuid module.

Each input line is one of:
  check TEXT           -> "<version> <variant>" of the UUID in TEXT
  fields a b c d e f   -> the upper-case text of uuid.UUID(fields=(a..f))
"""
import sys
import uuid


def main(path):
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == "check":
                u = uuid.UUID(words[1])
                print(u.version, u.variant)
            elif words[0] == "fields":
                print(str(uuid.UUID(fields=tuple(int(w) for w in words[1:]))).upper())
            else:
                print("unknown", words[0])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
