#!/usr/bin/python3
"""Dumps an XML file's elements as Python's xml.etree reads them.

One line per item, elements in document order:
  E <depth> <name>
  A <name> <value as UTF-8 hex>        (attributes sorted by name)
  T <index> <text as UTF-8 hex>        (index 0: the element's text; index
                                        i: the tail of its i-th child)
Values and texts follow the reader's white-space rules: attribute values
lose leading and trailing white space and keep one blank for each inner run;
outside xml:space="preserve", a text's runs of white space become one blank,
the first text loses its leading blank and the last text its trailing one.
"""
import re
import sys
import xml.etree.ElementTree as ET

XML_SPACE = "{http://www.w3.org/XML/1998/namespace}space"
RUN = re.compile(r"[ \t\n\r]+")


def name_of(tag):
    return "xml:space" if tag == XML_SPACE else tag


def fold(text, first, last):
    text = RUN.sub(" ", text)
    if first:
        text = text.lstrip(" ")
    if last:
        text = text.rstrip(" ")
    return text


def dump(element, depth, preserve, out):
    out.append("E %d %s" % (depth, element.tag))
    for key in sorted(element.attrib, key=name_of):
        value = RUN.sub(" ", element.attrib[key]).strip(" ")
        out.append("A %s %s" % (name_of(key), value.encode("utf-8").hex()))
    if element.attrib.get(XML_SPACE) == "preserve":
        preserve = True
    children = list(element)
    slots = [element.text or ""] + [child.tail or "" for child in children]
    for i, text in enumerate(slots):
        if not preserve:
            text = fold(text, i == 0, i == len(slots) - 1)
        out.append("T %d %s" % (i, text.encode("utf-8").hex()))
    for child in children:
        dump(child, depth + 1, preserve, out)


def main(path):
    out = []
    dump(ET.parse(path).getroot(), 0, False, out)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
