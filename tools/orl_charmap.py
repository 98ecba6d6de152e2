"""Reads glibc charmap files (the `locales` package) for the table generators."""

import gzip
import os
import re

CHARMAP_DIR = "/usr/share/i18n/charmaps"

_LINE = re.compile(r"^<U([0-9A-Fa-f]{4,8})>(?:\.\.<U([0-9A-Fa-f]{4,8})>)?\s+((?:/x[0-9A-Fa-f]{2})+)")


def read_charmap(name):
    """Returns the list of (bytes, code point) pairs of a charmap, in file order."""
    path = os.path.join(CHARMAP_DIR, name + ".gz")
    pairs = []
    in_map = False
    with gzip.open(path, "rt", encoding="latin-1") as f:
        for line in f:
            if line.startswith("CHARMAP"):
                in_map = True
                continue
            if line.startswith("END CHARMAP"):
                break
            if not in_map:
                continue
            m = _LINE.match(line)
            if not m:
                continue
            first = int(m.group(1), 16)
            last = int(m.group(2), 16) if m.group(2) else first
            seq = bytes(int(h, 16) for h in m.group(3).split("/x")[1:])
            # A range steps the last byte.
            for i in range(last - first + 1):
                pairs.append((seq[:-1] + bytes([seq[-1] + i]), first + i))
    return pairs
