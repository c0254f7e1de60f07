#!/usr/bin/python3
"""Builds the message catalogues and the per-program text tables from the text sources.

Reads every *.txt file of the source folder (format: see the comment at the top
of texts.txt) and writes:
  <bin>/Palisor.msg, <bin>/Wendlow_static.msg, <bin>/Ostrel.msg
      catalogue files: u32 count N, u32 block size S, N u32 offsets, block;
  <gen>/foundation/catalogue_ids.h
      enum Common::TextId, one value per symbolic id;
  <gen>/catalogue_tables.cpp
      per program: id -> (number, width), the narrow-entry bitmap, and for
      Corvane the built-in texts.
Files are rewritten only when their content changes, so a rebuild stays quiet.

Usage: build_catalogue.py <source folder> <bin folder> <gen folder>
"""
import os
import re
import struct
import sys

PROGRAMS = [  # name, catalogue file, entry count (None: built-in table, no file)
    ("Palisor", "Palisor.msg", 4363),
    ("Wendlow", "Wendlow_static.msg", 236),
    ("Ostrel", "Ostrel.msg", 1084),
    ("Corvane", None, None),
]
LINE = re.compile(r'^(?P<id>[A-Za-z_][A-Za-z0-9_]*)\s+(?P<placements>\S+)\s+(?P<width>wide|narrow)\s+"(?P<text>(?:[^"\\]|\\.)*)"\s*$')
ESCAPE = re.compile(r'\\(u[0-9A-Fa-f]{4}|.)')


class SourceError(Exception):
    pass


def unescape(text, where):
    def one(m):
        e = m.group(1)
        simple = {"\\": "\\", '"': '"', "n": "\n", "r": "\r", "t": "\t"}
        if e in simple:
            return simple[e]
        if e.startswith("u"):
            return chr(int(e[1:], 16))
        raise SourceError(f"{where}: unknown escape \\{e}")
    return ESCAPE.sub(one, text)


def read_sources(folder):
    texts = {}  # id -> dict(width, text, placements: list of (program, number or None), where)
    names = {p[0] for p in PROGRAMS}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".txt"):
            continue
        path = os.path.join(folder, name)
        with open(path, encoding="utf-8") as f:
            for number, raw in enumerate(f, 1):
                line = raw.rstrip("\n")
                where = f"{name}:{number}"
                if not line.strip() or line.lstrip().startswith("#"):
                    continue
                m = LINE.match(line)
                if not m:
                    raise SourceError(f"{where}: not <Id> <placements> <width> \"<text>\"")
                ident = m.group("id")
                if ident in texts:
                    raise SourceError(f"{where}: id {ident} already defined at {texts[ident]['where']}")
                placements = []
                for item in m.group("placements").split(","):
                    program, _, num = item.partition(":")
                    if program not in names:
                        raise SourceError(f"{where}: unknown program {program}")
                    if program == "Corvane":
                        if num:
                            raise SourceError(f"{where}: Corvane has no catalogue numbers")
                        placements.append((program, None))
                    elif num == "*":
                        placements.append((program, "*"))
                    elif num.isdigit():
                        placements.append((program, int(num)))
                    else:
                        raise SourceError(f"{where}: placement {item} needs :Number or :*")
                if len({p for p, _ in placements}) != len(placements):
                    raise SourceError(f"{where}: a program is named twice")
                text = unescape(m.group("text"), where)
                if m.group("width") == "narrow":
                    try:
                        text.encode("cp1252")
                    except UnicodeEncodeError:
                        raise SourceError(f"{where}: narrow text outside code page 1252")
                if "\0" in text:
                    raise SourceError(f"{where}: a text cannot hold NUL")
                texts[ident] = {"width": m.group("width"), "text": text, "placements": placements, "where": where}
    return texts


def assign_numbers(texts, program, count):
    """Returns number -> id for one program; fixed numbers first, then free ones in source order."""
    by_number = {}
    pending = []
    for ident, t in texts.items():
        for p, num in t["placements"]:
            if p != program:
                continue
            if num == "*":
                pending.append(ident)
                continue
            if num >= count:
                raise SourceError(f"{t['where']}: {program}:{num} is past the catalogue's {count} entries")
            if num in by_number:
                raise SourceError(f"{t['where']}: {program}:{num} already holds {by_number[num]}")
            by_number[num] = ident
    free = (n for n in range(count) if n not in by_number)
    for ident in pending:
        n = next(free, None)
        if n is None:
            raise SourceError(f"{program}: no free number left for {ident}")
        by_number[n] = ident
    return by_number


def encode(text, width):
    return text.encode("utf-16-le") + b"\0\0" if width == "wide" else text.encode("cp1252") + b"\0"


def build_catalogue(texts, by_number, count):
    # Wide texts first, in number order (their offsets stay even), narrow ones
    # after them, so a loader never has to realign a text of ours.
    entries = []
    for n in range(count):
        if n in by_number:
            t = texts[by_number[n]]
            entries.append(encode(t["text"], t["width"]))
        else:
            entries.append(encode(f"Reserved entry {n}.", "wide"))
    narrow = {n for n in by_number if texts[by_number[n]]["width"] == "narrow"}
    offsets = [0] * count
    block = bytearray()
    for group in (lambda n: n not in narrow, lambda n: n in narrow):
        for n in range(count):
            if group(n):
                offsets[n] = len(block)
                block += entries[n]
    return struct.pack("<II", count, len(block)) + struct.pack(f"<{count}I", *offsets) + bytes(block)


def c_wide(text):
    out = []
    for ch in text:
        c = ord(ch)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 0x20 <= c < 0x7F:
            out.append(ch)
        elif c < 0x80:
            out.append(f"\\{c:03o}")
        elif c <= 0xFFFF:
            out.append(f"\\u{c:04X}")
        else:
            out.append(f"\\U{c:08X}")
    return 'u"' + "".join(out) + '"'


def c_narrow(text):
    out = []
    for b in text.encode("cp1252"):
        ch = chr(b)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 0x20 <= b < 0x7F:
            out.append(ch)
        else:
            out.append(f"\\{b:03o}")
    return '"' + "".join(out) + '"'


def generate(texts, numbers):
    ids = list(texts)
    header = ["// The symbolic ids of the catalogue texts (generated by build_catalogue.py).",
              "#pragma once", "", "#include <cstddef>", "#include <cstdint>", "", "namespace Common {", "",
              "enum class TextId : std::uint16_t {"]
    header += [f"  {i}," for i in ids]
    header += ["};", "", f"inline constexpr std::size_t kTextIdCount = {len(ids)};", "", "}  // namespace Common", ""]

    src = ["// The per-program catalogue tables (generated by build_catalogue.py).",
           '#include "foundation/message_catalogue.h"', "", "namespace Common {", "namespace {", ""]
    for program, file_name, count in PROGRAMS:
        if count is None:
            src.append(f"const void* const k{program}Texts[kTextIdCount] = {{")
            for i in ids:
                t = texts[i]
                here = any(p == program for p, _ in t["placements"])
                value = (c_wide(t["text"]) if t["width"] == "wide" else c_narrow(t["text"])) if here else "nullptr"
                src.append(f"    {value},  // {i}")
            src.append("};")
            src.append(f"const CatalogueTextRef k{program}Ids[kTextIdCount] = {{")
            for i in ids:
                t = texts[i]
                here = any(p == program for p, _ in t["placements"])
                width = "TextWidth::kNarrow" if t["width"] == "narrow" else "TextWidth::kWide"
                src.append(f"    {{{'0' if here else 'kNoCatalogueEntry'}, {width}}},  // {i}")
            src.append("};")
            continue
        by_number = numbers[program]
        number_of = {ident: n for n, ident in by_number.items()}
        src.append(f"const CatalogueTextRef k{program}Ids[kTextIdCount] = {{")
        for i in ids:
            width = "TextWidth::kNarrow" if texts[i]["width"] == "narrow" else "TextWidth::kWide"
            num = number_of.get(i)
            src.append(f"    {{{num if num is not None else 'kNoCatalogueEntry'}, {width}}},  // {i}")
        src.append("};")
        bits = bytearray((count + 7) // 8)
        for n, ident in by_number.items():
            if texts[ident]["width"] == "narrow":
                bits[n // 8] |= 1 << (n % 8)
        src.append(f"const unsigned char k{program}Narrow[{len(bits)}] = {{")
        for k in range(0, len(bits), 16):
            src.append("    " + ", ".join(str(b) for b in bits[k:k + 16]) + ",")
        src.append("};")
        src.append("")
    src += ["}  // namespace", ""]
    for program, file_name, count in PROGRAMS:
        if count is None:
            src.append(f"const CatalogueProgram& {program}Catalogue() {{")
            src.append(f'  static const CatalogueProgram program{{"{program}", nullptr, 0, k{program}Ids, nullptr, k{program}Texts}};')
        else:
            src.append(f"const CatalogueProgram& {program}Catalogue() {{")
            src.append(f'  static const CatalogueProgram program{{"{program}", "{file_name}", {count}, k{program}Ids, k{program}Narrow, nullptr}};')
        src += ["  return program;", "}", ""]
    src += ["}  // namespace Common", ""]
    return "\n".join(header), "\n".join(src)


def write_if_changed(path, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main(argv):
    if len(argv) != 4:
        print(__doc__)
        return 2
    source, bin_dir, gen_dir = argv[1:]
    try:
        texts = read_sources(source)
        numbers = {}
        for program, file_name, count in PROGRAMS:
            if count is None:
                continue
            numbers[program] = assign_numbers(texts, program, count)
            write_if_changed(os.path.join(bin_dir, file_name), build_catalogue(texts, numbers[program], count))
        header, tables = generate(texts, numbers)
        write_if_changed(os.path.join(gen_dir, "foundation", "catalogue_ids.h"), header)
        write_if_changed(os.path.join(gen_dir, "catalogue_tables.cpp"), tables)
    except SourceError as e:
        print(f"build_catalogue: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
