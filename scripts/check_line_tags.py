#!/usr/bin/python3
"""Checks the line tags of the tree: literal 64-bit constants, one per raising place.

A line tag is a hexadecimal literal of exactly 16 digits in a source file of
the code folders (tests excluded: they quote expected tags). Rules:
  - no two raising places carry the same tag;
  - the tags of one source file share one high 32-bit word;
  - no two source files share a high word.
A 16-digit literal that is not a line tag (a mask, a hash constant) is
skipped when its line carries the comment "not a line tag".

Usage: check_line_tags.py <top of tree> [folders...]
"""
import os
import re
import sys

CODE_FOLDERS = ["foundation", "fs", "startup", "runtime", "msi", "delayload", "installer", "report", "cmdexec", "comproxy", "xmlrpc"]
LITERAL = re.compile(r"\b0[xX]([0-9A-Fa-f]{16})(?:[uUlL]*)\b")


def source_files(top, folders):
    for folder in folders:
        for root, _dirs, files in os.walk(os.path.join(top, folder)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")) or name.endswith("_test.cpp"):
                    continue
                yield os.path.join(root, name)


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    top = argv[1]
    folders = argv[2:] or CODE_FOLDERS
    seen = {}        # tag -> first place
    high_owner = {}  # high word -> file
    problems = []
    for path in source_files(top, folders):
        rel = os.path.relpath(path, top)
        highs = set()
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                if "not a line tag" in line:
                    continue
                for match in LITERAL.finditer(line):
                    tag = int(match.group(1), 16)
                    place = f"{rel}:{number}"
                    if tag in seen:
                        problems.append(f"{place}: tag {tag:#018x} already used at {seen[tag]}")
                    else:
                        seen[tag] = place
                    highs.add(tag >> 32)
        if len(highs) > 1:
            words = ", ".join(f"{h:#010x}" for h in sorted(highs))
            problems.append(f"{rel}: tags with more than one high word ({words})")
        for high in highs:
            if high in high_owner and high_owner[high] != rel:
                problems.append(f"{rel}: high word {high:#010x} already belongs to {high_owner[high]}")
            high_owner.setdefault(high, rel)
    for problem in problems:
        print(problem)
    print(f"{len(seen)} line tags in {len(high_owner)} files checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
