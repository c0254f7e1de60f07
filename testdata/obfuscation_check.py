#!/usr/bin/python3
"""Independent obfuscation checker: Blowfish CFB-64 through python3-cryptography.

Written from the format's description alone: the key is the setting's 16
characters plus a zero byte, the vector its 8 characters as bytes; a text is
the marker plus the text, as UTF-16LE, enciphered and written as standard
Base64. Reads the constants from the setting file.

Usage: obfuscation_check.py <setting file> <mode> <cases file>
  obscure   each line: hex of a text's UTF-16LE bytes -> Base64 of its form
  reveal    each line: a Base64 form -> hex of the UTF-16LE text after the marker
  encrypt   each line: hex bytes -> hex of the enciphered bytes
  decrypt   each line: hex bytes -> hex of the deciphered bytes
"""
import base64
import sys
import warnings

warnings.simplefilter("ignore")
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402


def read_setting(path):
    values = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.strip()
            if line:
                name, value = line.split("=", 1)
                values[name] = value
    return values["key"].encode("ascii") + b"\0", values["iv"].encode("ascii"), values["marker"]


def crypt(key, iv, data, encrypt):
    if not data:
        return b""
    cipher = Cipher(algorithms.Blowfish(key), modes.CFB(iv))
    worker = cipher.encryptor() if encrypt else cipher.decryptor()
    return worker.update(data) + worker.finalize()


def main():
    key, iv, marker = read_setting(sys.argv[1])
    mode = sys.argv[2]
    with open(sys.argv[3], encoding="ascii") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for line in lines:
        if mode == "obscure":
            plain = marker.encode("utf-16-le") + bytes.fromhex(line)
            print(base64.b64encode(crypt(key, iv, plain, True)).decode("ascii"))
        elif mode == "reveal":
            plain = crypt(key, iv, base64.b64decode(line, validate=True), False)
            print(plain[2 * len(marker):].hex())
        elif mode in ("encrypt", "decrypt"):
            print(crypt(key, iv, bytes.fromhex(line), mode == "encrypt").hex())
        else:
            sys.exit("unknown mode " + mode)


main()
