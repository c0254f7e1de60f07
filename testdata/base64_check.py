#!/usr/bin/python3
"""Independent Base64 reference for the interop tests, using only Python's
own base64 module. Reads one case per line as hex and writes one answer per
line as hex:

  base64_check.py encode <cases>   answer: the ASCII bytes of b64encode(case)
  base64_check.py decode <cases>   answer: the bytes of b64decode(case), with
                                   tab, LF, CR and blank removed first and
                                   validate=True, or "refused" when Python
                                   refuses the text
"""
import base64
import binascii
import sys


def main():
    mode, path = sys.argv[1], sys.argv[2]
    out = []
    with open(path) as cases:
        for line in cases:
            data = bytes.fromhex(line.strip())
            if mode == "encode":
                out.append(base64.b64encode(data).hex())
            elif mode == "decode":
                text = data
                for blank in (b"\t", b"\n", b"\r", b" "):
                    text = text.replace(blank, b"")
                try:
                    out.append(base64.b64decode(text, validate=True).hex())
                except (binascii.Error, ValueError):
                    out.append("refused")
            else:
                sys.exit("unknown mode " + mode)
    sys.stdout.write("\n".join(out) + ("\n" if out else ""))


main()
