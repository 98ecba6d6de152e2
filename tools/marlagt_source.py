#!/usr/bin/env python3
"""Writes the catalogue source of the agent's messages from the default-text table.

Reads the set number (MARLAGT_SET) from marlagt.h and the texts from the constant array in
marlagt.cpp, whose entry n (marked by a "/* n */" comment) is the default text of message n;
entry 0, the catalogue name, is not a message. The string literals are copied as they stand:
the catalogue compiler reads the same escapes.

usage: marlagt_source.py marlagt.h marlagt.cpp output.src
"""
import re
import sys

TOKEN = re.compile(r'/\*\s*(\d+)\s*\*/|"((?:\\.|[^"\\\n])*)"', re.S)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    header_path, table_path, output = argv
    with open(header_path, encoding="utf-8") as f:
        header = f.read()
    m = re.search(r"MARLAGT_SET\s*=\s*(\d+)", header)
    count = re.search(r"MARLAGT_COUNT\s*=\s*(\d+)", header)
    if not m or not count:
        print("marlagt_source: no MARLAGT_SET or MARLAGT_COUNT in %s" % header_path, file=sys.stderr)
        return 1
    with open(table_path, encoding="utf-8") as f:
        table = f.read()
    start = table.find("{", table.find("marlagt[MARLAGT_COUNT]"))
    end = table.find("};", start)
    if start < 0 or end < 0:
        print("marlagt_source: no table in %s" % table_path, file=sys.stderr)
        return 1
    entries = {}
    current = None
    for token in TOKEN.finditer(table[start:end]):
        if token.group(1) is not None:
            current = int(token.group(1))
            entries[current] = []
        elif current is not None:
            entries[current].append('"%s"' % token.group(2))
    if sorted(entries) != list(range(int(count.group(1)))) or any(not v for v in entries.values()):
        print("marlagt_source: the table does not hold entries 0 to %d" % (int(count.group(1)) - 1),
              file=sys.stderr)
        return 1
    lines = ["# Generated from %s: do not edit." % table_path.split("/")[-1], "set %s" % m.group(1)]
    for number in sorted(entries):
        if number > 0:
            lines.append("msg %d %s" % (number, " ".join(entries[number])))
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
