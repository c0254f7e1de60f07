#!/usr/bin/python3
"""Builds a program's "resource.xml" in the old binary XML form from its text source.

  build_resource_xml.py <source.xml> <output>

The source is ordinary XML: a root `resource` whose `string` children carry
a `name` attribute and the value as text. The output is "BXML", version 1
and a byte readers skip (1), then the root element:
  name reference (varuint id; a new id is followed by a varuint length and
  the ASCII name), an attribute-count byte, per attribute a name reference
  and a text value, a varuint content count (children + 1), text 0, then per
  child the element and the text after it. A text value is a varuint byte
  count and that many bytes of UTF-8. Varuints carry 7 bits per byte, least
  significant first, the high bit set when another byte follows.
Texts made only of white space (the source's indentation) are written empty.
The build fails on a source that is not well-formed, a key given twice, a
`string` without a name, or an element with more than 255 attributes.
"""
import sys
import xml.etree.ElementTree as ET


def varuint(value):
    out = bytearray()
    while True:
        group = value & 0x7F
        value >>= 7
        if value:
            out.append(group | 0x80)
        else:
            out.append(group)
            return bytes(out)


class Writer:
    def __init__(self):
        self.names = {}
        self.out = bytearray(b"BXML\x01\x01")

    def name(self, name):
        if name in self.names:
            self.out += varuint(self.names[name])
            return
        ident = len(self.names)
        self.names[name] = ident
        raw = name.encode("ascii")
        self.out += varuint(ident) + varuint(len(raw)) + raw

    def text(self, text):
        if text is None or not text.strip():
            text = ""
        raw = text.encode("utf-8")
        self.out += varuint(len(raw)) + raw

    def element(self, element):
        self.name(element.tag)
        if len(element.attrib) > 255:
            raise SystemExit("%s: more than 255 attributes" % element.tag)
        self.out.append(len(element.attrib))
        for key, value in element.attrib.items():
            self.name(key)
            self.text(value)
        children = list(element)
        self.out += varuint(len(children) + 1)
        self.text(element.text)
        for child in children:
            self.element(child)
            self.text(child.tail)


def check(root, source):
    if root.tag != "resource":
        raise SystemExit("%s: the root must be resource" % source)
    seen = set()
    for child in root:
        if child.tag != "string":
            continue
        key = child.get("name")
        if not key:
            raise SystemExit("%s: a string without a name" % source)
        if key in seen:
            raise SystemExit("%s: the key %s is given twice" % (source, key))
        seen.add(key)


def main():
    source, output = sys.argv[1], sys.argv[2]
    root = ET.parse(source).getroot()
    check(root, source)
    writer = Writer()
    writer.element(root)
    with open(output, "wb") as f:
        f.write(writer.out)


main()
