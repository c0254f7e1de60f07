#!/usr/bin/python3
"""Writes a serialized-object packet the way the product's writer does and
lists what it holds, for the packet reader's interop test.

The writer's form: root element "XML_SERIALIZER" with a "version"
attribute; one element per value, its value as text; nested objects as
nested elements, which may carry a "version" attribute of their own; text
escaped with "&lt;", "&amp;", "&quot;" and "&#N;" (N decimal) for characters
outside ASCII, or put in a CDATA section; binary values in Base64; numbers
in decimal; doubles as "%lf" writes them; GUIDs as 8-4-4-4-12 hexadecimal
digits.

Output on standard output: "packet HEX" (the document's UTF-8 bytes), then
one line per value, "TYPE PATH VALUE", PATH being the element names from the
root's child down, joined by "/", VALUE in a form the test reads without
ambiguity (texts and bytes as hexadecimal of their UTF-8 or raw bytes, a
double as float.hex()); and "version PATH N", the version an element has.
Lines come in document order.
"""
import base64
import sys
import uuid


def escape(text):
    out = []
    for ch in text:
        if ch == "<":
            out.append("&lt;")
        elif ch == "&":
            out.append("&amp;")
        elif ch == '"':
            out.append("&quot;")
        elif ord(ch) > 127:
            out.append("&#%u;" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


def element(name, text, version=None):
    attributes = ' version="%d"' % version if version is not None else ""
    return "<%s%s>%s</%s>" % (name, attributes, text, name)


def main():
    lines = []
    parts = []

    def value(kind, name, text, shown, path=""):
        lines.append("%s %s%s %s" % (kind, path, name, shown))
        return element(name, text)

    numbers = [
        ("u32", "Count", 4294967295), ("i32", "Delta", -2147483648), ("u64", "Big", 18446744073709551615),
        ("i64", "Negative", -9223372036854775808), ("u16", "Port", 65535), ("i16", "Small", -32768),
        ("u8", "Byte", 255),
    ]
    for kind, name, number in numbers:
        parts.append(value(kind, name, "%d" % number, "%d" % number))
    parts.append(value("bool", "Flag", "1", "1"))
    for name, number in (("Ratio", 0.1), ("Huge", -1.5e300), ("Whole", 42.0)):
        text = "%lf" % number
        parts.append(value("double", name, text, float.hex(float(text))))
    texts = [
        ("Name", 'Tom & "Jerry" <cat>'),
        ("Cyrillic", "\u0418\u0432\u0430\u043d \u041f\u0435\u0442\u0440\u043e\u0432"),
        ("Astral", "clef \U0001D11E and emoji \U0001F600"),
    ]
    for name, text in texts:
        shown = text.encode("utf-8").hex()
        parts.append(value("string", name, escape(text), shown))
        parts.append(value("wstring", "W" + name, escape(text), shown))
    cdata = "a <b> & c"
    parts.append(value("string", "InCdata", "<![CDATA[%s]]>" % cdata, cdata.encode("utf-8").hex()))
    blob = bytes(range(256)) + b"\x00\xff"
    parts.append(value("binary", "Blob", base64.b64encode(blob).decode("ascii"), blob.hex()))
    guid = uuid.UUID("6b29fc40-ca47-1067-b31d-00dd010662da")
    parts.append(value("guid", "Id", str(guid).upper(), str(guid).upper()))

    # Middle has no version of its own: it has Outer's. The lines come in
    # document order.
    lines.append("version Outer 7")
    label = value("string", "Label", "x", b"x".hex(), "Outer/")
    lines.append("version Outer/Middle 7")
    inner = value("u32", "Inner", "42", "42", "Outer/Middle/")
    parts.append(element("Outer", label + element("Middle", inner), version=7))

    document = '<?xml version="1.0" encoding="UTF-8"?>\n<XML_SERIALIZER version="1">%s</XML_SERIALIZER>' % "".join(parts)
    print("packet " + document.encode("utf-8").hex())
    for line in lines:
        print(line)


if __name__ == "__main__":
    main()
