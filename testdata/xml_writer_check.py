#!/usr/bin/python3
"""Reads an XML file with Python's xml.etree and dumps what it holds.

One line per element in document order:
  E <depth> <name> <text as UTF-8 hex, "-" when none>
  A <name> <value as UTF-8 hex>          (attributes sorted by name)
The text is given for elements without children only, as ElementTree reads
it (no white-space folding).
"""
import sys
import xml.etree.ElementTree as ET


def hexed(text):
    return text.encode("utf-8").hex() if text else "-"


def dump(element, depth, out):
    children = list(element)
    out.append("E %d %s %s" % (depth, element.tag, "-" if children else hexed(element.text or "")))
    for name in sorted(element.attrib):
        out.append("A %s %s" % (name, hexed(element.attrib[name])))
    for child in children:
        dump(child, depth + 1, out)


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    if not data.startswith(b"\xef\xbb\xbf"):
        print("no byte-order mark")
        return 1
    root = ET.fromstring(data[3:].decode("utf-8"))
    out = []
    dump(root, 0, out)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
