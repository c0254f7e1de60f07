#!/usr/bin/python3
"""Checks a zip archive with Python's zipfile module, independently of the writer.

Usage:
  zip_check.py check <archive> <option> <expectation file>
      Each line of the expectation file describes one entry, in archive
      order, as tab-separated fields:
        kind (d or f), name (UTF-8, hex), content (hex), modification,
        access and creation time (ms since 1970 UTC, 0 for none),
        attributes, local time offset in minutes
      The archive must pass testzip, hold exactly these entries, and carry
      each name in code page 437 when it holds the name exactly, else in
      UTF-8 with the UTF-8 flag, with its UTF-8 copy in the Info-ZIP Unicode
      path field (0x7075), the times in the NTFS field (0x000A), the MS-DOS
      time of the modification time, the method of the option (0 stored,
      anything else deflate; folders stored) and the matching "version
      needed".
  zip_check.py summary <archive>
      testzip, then prints "entries <n> bytes <total uncompressed size>".
Prints "ok" or the mismatches (and exits 1).
"""
import datetime
import struct
import sys
import zipfile
import zlib

EPOCH_1601_MS = 11644473600000


def extra_fields(extra):
    fields = {}
    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        fields[tag] = extra[at + 4:at + 4 + size]
        at += 4 + size
    if at != len(extra):
        fields["trailing"] = extra[at:]
    return fields


def fits_cp437(name):
    try:
        name.encode("cp437")
        return True
    except UnicodeEncodeError:
        return False


def file_time(ms):
    return 0 if ms == 0 else (ms + EPOCH_1601_MS) * 10000


def dos_time(ms, offset_minutes):
    if ms == 0:
        return (1980, 1, 1, 0, 0, 0)
    seconds = ms // 1000 + offset_minutes * 60
    seconds += seconds % 2
    t = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds)
    if t.year < 1980:
        return (1980, 1, 1, 0, 0, 0)
    if t.year > 2107:
        return (2107, 12, 31, 23, 59, 58)
    return (t.year, t.month, t.day, t.hour, t.minute, t.second)


def check(archive, option, expectation):
    problems = []
    expected = []
    with open(expectation, encoding="ascii") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            kind, name, content, mtime, atime, ctime, attributes, offset = line.split("\t")
            expected.append((kind, bytes.fromhex(name).decode("utf-8"), bytes.fromhex(content), int(mtime),
                             int(atime), int(ctime), int(attributes), int(offset)))
    with zipfile.ZipFile(archive) as zf:
        bad = zf.testzip()
        if bad is not None:
            problems.append("testzip: first bad entry %r" % bad)
        infos = zf.infolist()
        if len(infos) != len(expected):
            problems.append("%d entries, expected %d" % (len(infos), len(expected)))
        for info, (kind, name, content, mtime, atime, ctime, attributes, offset) in zip(infos, expected):
            where = repr(name)
            if info.filename != name:
                problems.append("%s: header name %r" % (where, info.filename))
            utf8 = not fits_cp437(name)
            if bool(info.flag_bits & 0x800) != utf8:
                problems.append("%s: UTF-8 flag %s" % (where, "missing" if utf8 else "set"))
            if not info.flag_bits & 0x8:
                problems.append("%s: no data descriptor flag" % where)
            fields = extra_fields(info.extra)
            if "trailing" in fields:
                problems.append("%s: extra block does not end on a field" % where)
            upath = fields.get(0x7075)
            raw_name = info.orig_filename.encode("utf-8" if utf8 else "cp437")
            if upath is None or len(upath) < 5:
                problems.append("%s: no Unicode path field" % where)
            else:
                version, crc = struct.unpack_from("<BI", upath, 0)
                if version != 1 or crc != zlib.crc32(raw_name):
                    problems.append("%s: Unicode path version %d crc %08x" % (where, version, crc))
                if upath[5:].decode("utf-8") != name:
                    problems.append("%s: Unicode path %r" % (where, upath[5:]))
            ntfs = fields.get(0x000A)
            if ntfs is None or len(ntfs) != 32:
                problems.append("%s: no NTFS times field" % where)
            else:
                reserved, tag, size, m, a, c = struct.unpack("<IHHQQQ", ntfs)
                if (reserved, tag, size) != (0, 1, 24):
                    problems.append("%s: NTFS field layout %r" % (where, (reserved, tag, size)))
                if (m, a, c) != (file_time(mtime), file_time(atime), file_time(ctime)):
                    problems.append("%s: NTFS times %r" % (where, (m, a, c)))
            if info.date_time != dos_time(mtime, offset):
                problems.append("%s: MS-DOS time %r, expected %r" % (where, info.date_time, dos_time(mtime, offset)))
            # Folders have no data and are stored whatever the option.
            method = zipfile.ZIP_STORED if option == 0 or kind == "d" else zipfile.ZIP_DEFLATED
            if info.compress_type != method:
                problems.append("%s: method %d" % (where, info.compress_type))
            zip64 = 0x0001 in fields
            version = 45 if zip64 else (20 if method == zipfile.ZIP_DEFLATED else 10)
            if info.extract_version != version or info.create_version != version:
                problems.append("%s: versions %d/%d, expected %d" % (where, info.create_version,
                                                                     info.extract_version, version))
            if kind == "d":
                if info.external_attr != 0x10 or info.file_size != 0:
                    problems.append("%s: directory attributes %x size %d" % (where, info.external_attr,
                                                                             info.file_size))
            else:
                if info.external_attr != attributes:
                    problems.append("%s: attributes %x" % (where, info.external_attr))
                data = zf.read(info)
                if data != content:
                    problems.append("%s: content differs (%d bytes, expected %d)" % (where, len(data), len(content)))
                if info.CRC != zlib.crc32(content) or info.file_size != len(content):
                    problems.append("%s: crc %08x size %d" % (where, info.CRC, info.file_size))
    return problems


def summary(archive):
    with zipfile.ZipFile(archive) as zf:
        bad = zf.testzip()
        if bad is not None:
            return ["testzip: first bad entry %r" % bad]
        infos = zf.infolist()
        print("entries %d bytes %d" % (len(infos), sum(i.file_size for i in infos)))
    return []


def main(argv):
    if len(argv) >= 5 and argv[1] == "check":
        problems = check(argv[2], int(argv[3]), argv[4])
    elif len(argv) >= 3 and argv[1] == "summary":
        problems = summary(argv[2])
    else:
        print(__doc__)
        return 2
    for p in problems:
        print(p)
    if problems:
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
