#!/usr/bin/python3
"""Python's xmlrpc.client on the other side of the library's interop tests.

  xmlrpc_check.py read FILE...
      For each file, a line "== FILE" and the dump of what
      xmlrpc.client.loads(..., use_builtin_types=True) reads from it, after
      checking that the file is well-formed XML with namespaces on.
  xmlrpc_check.py write DIR
      Writes documents made by xmlrpc.client.dumps as DIR/NAME.xml, and the
      dump of the data each holds as DIR/NAME.dump.

The dump: "call <hex of the method name>" or "response", then one line per
parameter; or "fault <code> <hex of the text>". Values: "int:42",
"bool:1", "double:<IEEE bits, 16 hex digits>", "string:<hex of UTF-8>",
"base64:<hex>", "dateTime:<yyyymmddThh:mm:ss>", "array[<item>,...]",
"struct{<hex of name>=<item>,...}" with members by name.
"""
import datetime
import os
import struct
import sys
import xml.parsers.expat
import xmlrpc.client


def dump(v):
    if isinstance(v, bool):
        return "bool:" + ("1" if v else "0")
    if isinstance(v, int):
        return "int:%d" % v
    if isinstance(v, float):
        return "double:" + struct.pack(">d", v).hex()
    if isinstance(v, str):
        return "string:" + v.encode("utf-8").hex()
    if isinstance(v, bytes):
        return "base64:" + v.hex()
    if isinstance(v, datetime.datetime):
        return "dateTime:" + v.strftime("%Y%m%dT%H:%M:%S")
    if isinstance(v, (list, tuple)):
        return "array[" + ",".join(dump(item) for item in v) + "]"
    if isinstance(v, dict):
        members = sorted((name.encode("utf-8").hex(), dump(item)) for name, item in v.items())
        return "struct{" + ",".join(name + "=" + item for name, item in members) + "}"
    raise TypeError("no dump for %r" % type(v))


def dump_document(params, method):
    head = "response\n" if method is None else "call " + method.encode("utf-8").hex() + "\n"
    return head + "".join(dump(p) + "\n" for p in params)


def dump_fault(fault):
    return "fault %d %s\n" % (fault.faultCode, fault.faultString.encode("utf-8").hex())


def read(paths):
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        # An unbound prefix (ex:i8 without its declaration) fails here.
        xml.parsers.expat.ParserCreate(namespace_separator=" ").Parse(data, True)
        try:
            params, method = xmlrpc.client.loads(data, use_builtin_types=True)
            text = dump_document(params, method)
        except xmlrpc.client.Fault as fault:
            text = dump_fault(fault)
        sys.stdout.write("== %s\n%s" % (path, text))


def write(folder):
    when = datetime.datetime(2024, 1, 31, 8, 15, 0)
    calls = {
        "call_scalars": ((42, -2147483648, 2147483647, True, False, 0.1, -0.0, 1e300, 5e-324, -1.0 / 3.0, "",
                          "text <&> ]]> \u00e9\u4e2d\U0001F600", b"", bytes(range(256)) * 3, when), "scalars"),
        "call_nested": (([1, [2, [3, []]], {"a": {"b": [True]}, "": "empty name", "\u00e9": 1.5}], {}),
                        "nested.call"),
        "call_no_params": ((), "none"),
    }
    responses = {
        "response_struct": ({"x": [1, 2, 3], "bytes": b"\x00" * 100, "when": when},),
        "response_string": ("just text\n\ton lines",),
    }
    for name, (params, method) in calls.items():
        documents = {name: (xmlrpc.client.dumps(params, methodname=method), dump_document(params, method))}
        write_documents(folder, documents)
    for name, params in responses.items():
        write_documents(folder, {name: (xmlrpc.client.dumps(params, methodresponse=True),
                                        dump_document(params, None))})
    fault = xmlrpc.client.Fault(-32601, "No such method: \u00e9")
    write_documents(folder, {"response_fault": (xmlrpc.client.dumps(fault, methodresponse=True), dump_fault(fault))})


def write_documents(folder, documents):
    for name, (xml_text, dump_text) in documents.items():
        with open(os.path.join(folder, name + ".xml"), "w", encoding="utf-8") as f:
            f.write(xml_text)
        with open(os.path.join(folder, name + ".dump"), "w", encoding="utf-8") as f:
            f.write(dump_text)


def main(argv):
    if len(argv) >= 3 and argv[1] == "read":
        read(argv[2:])
    elif len(argv) == 3 and argv[1] == "write":
        write(argv[2])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
