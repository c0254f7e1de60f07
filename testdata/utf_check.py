# Independent UTF-8 checker for the conversion tests: Python's own codecs with
# "surrogatepass", which writes and reads lone surrogates in their
# three-byte form.
#   utf_check.py encode FILE   each line: hex of UTF-16LE -> hex of UTF-8
#   utf_check.py decode FILE   each line: hex of UTF-8 -> hex of UTF-16LE, or ERR
import sys

mode, path = sys.argv[1], sys.argv[2]
with open(path) as f:
    for line in f:
        data = bytes.fromhex(line.strip())
        if mode == "encode":
            text = data.decode("utf-16-le", "surrogatepass")
            print(text.encode("utf-8", "surrogatepass").hex())
        else:
            try:
                text = data.decode("utf-8", "surrogatepass")
            except UnicodeDecodeError:
                print("ERR")
                continue
            print(text.encode("utf-16-le", "surrogatepass").hex())
