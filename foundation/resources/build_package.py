#!/usr/bin/python3
"""Packs a program's resource package: a zip archive of the named files.

  build_package.py <output.dat> <member name>=<path> ...

Members are deflated and stored under their names in the order given; the
archive is written to a temporary name and moved into place, so a failed
build never leaves half a package beside the program.
"""
import os
import sys
import zipfile


def main():
    output = sys.argv[1]
    partial = output + ".partial"
    with zipfile.ZipFile(partial, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for spec in sys.argv[2:]:
            name, path = spec.split("=", 1)
            archive.write(path, arcname=name)
    os.replace(partial, output)


main()
