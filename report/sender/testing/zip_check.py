#!/usr/bin/python3
"""Reads a zip archive with Python's zipfile, as the report server's side
would: checks every entry's CRC and prints one line per entry, its name, a
tab and the SHA-256 of its data, in the archive's order.

Usage: zip_check.py ARCHIVE
Exits 0 when the archive reads and every entry checks, 1 otherwise.
"""
import hashlib
import sys
import zipfile

try:
    with zipfile.ZipFile(sys.argv[1]) as archive:
        if archive.testzip() is not None:
            sys.exit(1)
        for info in archive.infolist():
            print("%s\t%s" % (info.filename, hashlib.sha256(archive.read(info)).hexdigest()))
except zipfile.BadZipFile as error:
    print(error, file=sys.stderr)
    sys.exit(1)
