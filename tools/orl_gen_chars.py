#!/usr/bin/env python3
"""Generates the built-in character tables of the internationalisation library.

From the Unicode database (UnicodeData.txt) it derives the class masks of every UCS-2 unit
and the simple case mappings of the listed ranges; from the code page 1047 charmap it takes
the EBCDIC invariant characters. Output: one C++ source file.

usage: orl_gen_chars.py UnicodeData.txt output.cpp
"""

import os
import sys

from orl_charmap import read_charmap

UPPER, LOWER, DIGIT, SPACE, PUNCT, CNTRL, BLANK, XDIGIT, ALPHA, ALNUM, GRAPH, PRINT = (
    1 << i for i in range(12))


def ranges(*spans):
    out = set()
    for s in spans:
        if isinstance(s, tuple):
            out.update(range(s[0], s[1] + 1))
        else:
            out.add(s)
    return out


SPACE_SET = ranges((0x09, 0x0D), 0x20, 0xA0, 0x1680, (0x2000, 0x200B), 0x2028, 0x202F, 0x3000)
BLANK_SET = ranges(0x09, 0x20)
CNTRL_SET = ranges((0x00, 0x1F), (0x7F, 0x9F), 0x70F, (0x180B, 0x180E), (0x200C, 0x200F), 0x2028,
                   (0x202A, 0x202E), (0x206A, 0x206F), (0xD800, 0xDFFF), 0xFEFF, (0xFFF9, 0xFFFB))
DIGIT_SET = ranges((0x30, 0x39))
XDIGIT_SET = ranges((0x30, 0x39), (0x41, 0x46), (0x61, 0x66))
PRINT_SPACES = ranges(0x20, 0xA0, 0x1680, (0x2000, 0x200B), 0x202F, 0x3000)
PUNCT_CATEGORIES = {"Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "No", "Nl", "Lm"}

# Case pairs change only inside one of these groups of ranges.
CASE_GROUPS = [
    ranges((0x41, 0x5A), (0x61, 0x7A)),
    ranges((0xC0, 0xD6), (0xD8, 0xDE), (0xE0, 0xF6), (0xF8, 0xFE)),
    ranges(0xFF, 0x178),
    ranges((0x100, 0x17E)),
    ranges((0x182, 0x183), (0x18B, 0x18C), (0x1A0, 0x1A1), (0x1AF, 0x1B0)),
    ranges((0x1CD, 0x1DC), (0x1DE, 0x1ED)),
    ranges((0x386, 0x3AB), (0x3AC, 0x3CE)),
    ranges((0x401, 0x40C), (0x40E, 0x42F), (0x430, 0x45F)),
    ranges((0x490, 0x4CC)),
    ranges((0x1E00, 0x1FFC)),
    ranges((0xFF21, 0xFF3A), (0xFF41, 0xFF5A)),
]

# EBCDIC invariant bytes; their Unicode values follow code page 1047, except 0x15 -> U+000A.
INVARIANT_BYTES = ranges((0x00, 0x03), 0x05, 0x07, (0x0B, 0x13), 0x15, 0x16, 0x18, 0x19, (0x1C, 0x1F),
                         (0x25, 0x27), (0x2D, 0x2F), 0x32, 0x37, 0x3C, 0x3D, 0x3F, 0x40, (0x4B, 0x4E),
                         0x50, (0x5C, 0x5E), 0x60, 0x61, (0x6B, 0x6F), 0x7A, 0x7D, 0x7E, (0x81, 0x89),
                         (0x91, 0x99), (0xA2, 0xA9), (0xC1, 0xC9), (0xD1, 0xD9), (0xE2, 0xE9),
                         (0xF0, 0xF9))
INVARIANT_UNICODE = ranges((0x00, 0x1F), 0x7F, 0x20, (0x30, 0x39), (0x41, 0x5A), (0x61, 0x7A),
                           *[ord(c) for c in "%&'()*+,-./:;<=>?_"])


def read_unicode(path):
    """Returns (category by code point, upper map, lower map) for the BMP."""
    category, upper, lower = {}, {}, {}
    first = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            cp = int(fields[0], 16)
            if cp > 0xFFFF:
                continue
            if fields[1].endswith(", First>"):
                first = cp
                continue
            if fields[1].endswith(", Last>"):
                for c in range(first, cp + 1):
                    category[c] = fields[2]
                continue
            category[cp] = fields[2]
            if fields[12]:
                upper[cp] = int(fields[12], 16)
            if fields[13]:
                lower[cp] = int(fields[13], 16)
    return category, upper, lower


def class_mask(c, cat):
    mask = 0
    if c in SPACE_SET:
        mask |= SPACE
    if c in BLANK_SET:
        mask |= BLANK
    if c in CNTRL_SET:
        mask |= CNTRL
    if c in DIGIT_SET:
        mask |= DIGIT
    if c in XDIGIT_SET:
        mask |= XDIGIT
    if cat is None:
        return mask
    if cat == "Lu":
        mask |= UPPER
    if cat == "Ll":
        mask |= LOWER
    if cat in ("Lu", "Ll", "Lt", "Lo"):
        mask |= ALPHA | ALNUM
    if cat == "Nd":
        mask |= ALNUM
    if cat in PUNCT_CATEGORIES:
        mask |= PUNCT
    if c not in CNTRL_SET and c not in SPACE_SET:
        mask |= GRAPH | PRINT
    if c in PRINT_SPACES:
        mask |= PRINT
    return mask


def case_delta(mapping):
    delta = [0] * 0x10000
    for c, m in mapping.items():
        if m <= 0xFFFF and any(c in g and m in g for g in CASE_GROUPS):
            delta[c] = m - c
    return delta


def two_level(values):
    """Splits 65536 values into an index of 256 block numbers and the distinct blocks."""
    blocks, index, seen = [], [], {}
    for hi in range(256):
        block = tuple(values[hi * 256:(hi + 1) * 256])
        if block not in seen:
            seen[block] = len(blocks)
            blocks.append(block)
        index.append(seen[block])
    return index, blocks


def emit_two_level(out, name, ctype, values):
    index, blocks = two_level(values)
    out.append("const uint8_t %sIndex[256] = {%s};" % (name, ",".join(map(str, index))))
    out.append("const %s %sBlocks[][256] = {" % (ctype, name))
    for block in blocks:
        out.append("{%s}," % ",".join(map(str, block)))
    out.append("};")


def ebcdic_invariants():
    """The built-in invariant tables: (byte -> Unicode or 0xFFFF, Unicode < 256 -> byte or 0xFF)."""
    cp1047 = {}
    for seq, cp in read_charmap("IBM1047"):
        if len(seq) == 1:
            cp1047.setdefault(seq[0], cp)
    to_uni = [0xFFFF] * 256
    for b in INVARIANT_BYTES:
        to_uni[b] = 0x0A if b == 0x15 else cp1047[b]
    to_ebcdic = [0xFF] * 256
    for b in sorted(INVARIANT_BYTES):
        if to_uni[b] in INVARIANT_UNICODE and b != 0x25:
            to_ebcdic[to_uni[b]] = b
    to_ebcdic[0x0A] = 0x15
    assert len(INVARIANT_BYTES) == 115 and len(INVARIANT_UNICODE) == 114
    assert sum(1 for v in to_ebcdic if v != 0xFF) == 114, "invariant sets do not match code page 1047"
    return to_uni, to_ebcdic


def main():
    unicode_path, output = sys.argv[1], sys.argv[2]
    category, upper, lower = read_unicode(unicode_path)
    masks = [class_mask(c, category.get(c)) for c in range(0x10000)]
    to_uni, to_ebcdic = ebcdic_invariants()

    out = ["// Generated by tools/orl_gen_chars.py from the Unicode database and the code page 1047",
           "// charmap. Do not edit.", '#include "orl/orl_tables_generated.h"', ""]
    out.append("const uint16_t orlEbcdicInvariantToUni[256] = {%s};" % ",".join(map(str, to_uni)))
    out.append("const uint8_t orlUniToEbcdicInvariant[256] = {%s};" % ",".join(map(str, to_ebcdic)))
    emit_two_level(out, "orlClass", "uint16_t", masks)
    emit_two_level(out, "orlUpper", "int16_t", case_delta(upper))
    emit_two_level(out, "orlLower", "int16_t", case_delta(lower))
    with open(output + ".tmp", "w") as f:
        f.write("\n".join(out) + "\n")
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
