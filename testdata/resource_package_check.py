#!/usr/bin/python3
"""Checks the built resource packages with Python's zipfile and a reader of
binary XML written from the format's description alone.

  resource_package_check.py <bin folder> <folder of the resource sources>

For each program: the package opens and tests clean with zipfile; its
"resource.xml" is binary XML of the old form (BXML, version 1) whose
`string` entries give exactly the keys and values of the text source; its
catalogue member has the same bytes as the catalogue built beside it, and
Palisor's texts those of their sources.
Prints "N passed, M failed".
"""
import os
import sys
import xml.etree.ElementTree as ET
import zipfile

# Members copied from the installer's user-interface sources.
UI_TEXTS = {"Palisor": ["license.rtf", "qcep.rtf"]}

PROGRAMS = [
    ("Palisor", "Palisor.dat", "Palisor.msg"),
    ("Wendlow", "Wendlow_static_standard.dat", "Wendlow_static.msg"),
    ("Ostrel", "Ostrel.dat", "Ostrel.msg"),
    ("Corvane", "Corvane.dat", None),
]


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.names = {}

    def byte(self):
        b = self.data[self.pos]
        self.pos += 1
        return b

    def varuint(self):
        value, shift = 0, 0
        while True:
            b = self.byte()
            value |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                return value

    def name(self):
        ident = self.varuint()
        if ident not in self.names:
            length = self.varuint()
            self.names[ident] = self.data[self.pos:self.pos + length].decode("ascii")
            self.pos += length
        return self.names[ident]

    def text(self):
        length = self.varuint()
        raw = self.data[self.pos:self.pos + length]
        self.pos += length
        return raw.decode("utf-8")

    def element(self):
        name = self.name()
        attrs = {}
        for _ in range(self.byte()):
            key = self.name()
            attrs[key] = self.text()
        count = self.varuint()
        texts = [self.text()]
        children = []
        for _ in range(count - 1):
            children.append(self.element())
            texts.append(self.text())
        return (name, attrs, texts, children)


def binary_strings(data):
    if data[:5] != b"BXML\x01":
        raise ValueError("not the old binary form")
    reader = Reader(data)
    reader.pos = 6
    name, _, _, children = reader.element()
    if reader.pos != len(data):
        raise ValueError("bytes after the root element")
    if name != "resource":
        raise ValueError("root is " + name)
    return {attrs["name"]: texts[0] for (child, attrs, texts, _) in children if child == "string"}


def source_strings(path):
    root = ET.parse(path).getroot()
    return {e.get("name"): (e.text or "") for e in root if e.tag == "string"}


def main():
    bin_dir, sources = sys.argv[1], sys.argv[2]
    passed = failed = 0
    for program, package, catalogue in PROGRAMS:
        try:
            with zipfile.ZipFile(os.path.join(bin_dir, package)) as archive:
                bad = archive.testzip()
                if bad is not None:
                    raise ValueError("damaged member " + bad)
                got = binary_strings(archive.read("resource.xml"))
                want = source_strings(os.path.join(sources, program + ".resource.xml"))
                if got != want:
                    raise ValueError("strings differ: %r != %r" % (got, want))
                if catalogue is not None:
                    with open(os.path.join(bin_dir, catalogue), "rb") as f:
                        if archive.read(catalogue) != f.read():
                            raise ValueError("catalogue differs")
                for name in UI_TEXTS.get(program, []):
                    with open(os.path.join(sources, "..", "..", "installer", "ui", "resources", name), "rb") as f:
                        if archive.read(name) != f.read():
                            raise ValueError(name + " differs")
            passed += 1
        except Exception as e:  # each program is one case
            print("%s: %s" % (package, e))
            failed += 1
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)


main()
