#!/usr/bin/python3
"""Checks that programs without windows carry none of the drawing libraries.

Usage: check_no_drawing.py [--expect-drawing] READELF PROGRAM...

Each program (or shared library) is read with readelf: a library it needs
(NEEDED) or a dynamic symbol it leaves undefined that belongs to cairo, pango,
xcb, fontconfig or FreeType counts as drawing. Without --expect-drawing the
check fails when any program has drawing; with it, when any program has none
(to show that the check sees drawing where it is).
"""

import re
import subprocess
import sys

DRAWING_LIBRARY = re.compile(r"^lib(cairo|pango|xcb|fontconfig|freetype)[-.]")
DRAWING_SYMBOL = re.compile(r"^(cairo_|pango_|xcb_|Fc[A-Z]|FT_)")


def readelf(tool, *arguments):
    done = subprocess.run([tool, "-W", *arguments], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise SystemExit(f"{tool} {' '.join(arguments)} failed: {done.stderr.strip()}")
    return done.stdout


def drawing_in(tool, program):
    found = []
    for line in readelf(tool, "-d", program).splitlines():
        m = re.search(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", line)
        if m and DRAWING_LIBRARY.match(m.group(1)):
            found.append("needs " + m.group(1))
    for line in readelf(tool, "--dyn-syms", program).splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) >= 8 and fields[6] == "UND":
            name = fields[7].split("@")[0]
            if DRAWING_SYMBOL.match(name):
                found.append("leaves " + name + " to another module")
    return found


def main(argv):
    expect = False
    if argv and argv[0] == "--expect-drawing":
        expect = True
        argv = argv[1:]
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    tool, programs = argv[0], argv[1:]
    failed = False
    for program in programs:
        found = drawing_in(tool, program)
        if expect and not found:
            print(f"{program}: no drawing library found", file=sys.stderr)
            failed = True
        elif not expect and found:
            for item in found:
                print(f"{program}: {item}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
