#!/usr/bin/python3
"""Reads a trace log with Python's own XML parser, for the interop tests,
written from the log's description alone.

  trace_log_check.py events <file>   file: a log of one run. Parses it whole
      with xml.etree.ElementTree (which refuses anything that is not
      well-formed XML 1.0) and prints:
        "bom" when the file starts with the UTF-8 byte-order mark,
        "log <name> <value as UTF-8 hex>" per attribute of the root, sorted,
        per event, in document order:
          "event <id> <level> <module> <code> <line_tag or -> <hide or -> <message hex>"
          "error <hex of the Base64-decoded error text>" for an error child.
  trace_log_check.py ids <file>      file: a log continued by later runs, each
      of which closed with its own "</log>" line after the earlier ones. Reads
      the first run's element, then each stretch after a "</log>" line as the
      content of another element, and prints every event id in file order.
"""
import base64
import sys
import xml.etree.ElementTree as ET


def hexof(text):
    return text.encode("utf-8", "surrogatepass").hex()


def events(data):
    out = []
    if data.startswith(b"\xef\xbb\xbf"):
        out.append("bom")
    root = ET.fromstring(data)
    for name in sorted(root.attrib):
        out.append("log %s %s" % (name, hexof(root.attrib[name])))
    for event in root:
        a = event.attrib
        out.append("event %s %s %s %s %s %s %s" % (
            a["id"], a["level"], a["module"], a["code"], a.get("line_tag", "-"), a.get("hide", "-"),
            hexof(a["message"])))
        for child in event:
            if child.tag == "error":
                out.append("error " + base64.b64decode(child.text, validate=True).hex())
    return out


def ids(data):
    out = []
    marker = b"</log>"
    first_end = data.find(marker)
    if first_end < 0:
        raise SystemExit("no closing tag")
    parts = [data[:first_end + len(marker)]]
    rest = data[first_end + len(marker):]
    while rest.strip():
        end = rest.find(marker)
        body = rest if end < 0 else rest[:end]
        parts.append(b"<log>" + body + marker)
        rest = b"" if end < 0 else rest[end + len(marker):]
    for part in parts:
        for event in ET.fromstring(part):
            out.append(event.attrib["id"])
    return out


def main():
    mode, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        data = f.read()
    if mode == "events":
        print("\n".join(events(data)))
    elif mode == "ids":
        print("\n".join(ids(data)))
    else:
        sys.exit("unknown mode " + mode)


main()
