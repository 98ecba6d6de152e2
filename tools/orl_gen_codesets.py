#!/usr/bin/env python3
"""Generates the conversion-table files and alias files of the internationalisation library.

Each code set's byte-to-Unicode mapping comes from its glibc charmap (package `locales`) or,
for the stateful EBCDIC double-byte set and GB18030, from glibc's iconv; the Unicode-to-byte
mapping comes from iconv (each BMP code point converted alone, no transliteration), so that
one-way mappings are those the C library's encoder has. Points where the table's converter
gives another result than iconv by design (bytes below 0x80 are ASCII in the ASCII-based
types, the EBCDIC invariant characters are built in) or where the charmap and iconv disagree
are written to the manifest, which the oracle test reads.

usage: orl_gen_codesets.py OUTPUT_DIR MANIFEST
"""

import os
import struct
import sys
from concurrent.futures import ProcessPoolExecutor

import orl_iconv
from orl_charmap import read_charmap
from orl_gen_chars import ebcdic_invariants

SBCS, DBCS, MBCS, EBCDIC_DBCS, EBCDIC_SBCS, GB18030 = 1, 2, 3, 4, 8, 10
HEADER = 1760
UNMAPPED = 0xFFFF

# file name, name field, iconv name, charmap (None: decode through iconv), type
CODESETS = [("ISO8859%d" % n, "ISO-8859-%d" % n, "ISO-8859-%d" % n, "ISO-8859-%d" % n, SBCS)
            for n in (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15, 16)]
CODESETS += [("CP%d" % n, "CP%d" % n, "CP%d" % n, "CP%d" % n, SBCS) for n in range(1250, 1259)]
CODESETS += [
    ("EUCJP", "EUC-JP", "EUC-JP", "EUC-JP", MBCS),
    ("SHIFTJIS", "SHIFT_JIS", "SHIFT_JIS", "SHIFT_JIS", DBCS),
    ("BIG5", "BIG5", "BIG5", "BIG5", DBCS),
    ("EUCKR", "EUC-KR", "EUC-KR", "EUC-KR", DBCS),
    ("GB18030", "GB18030", "GB18030", None, GB18030),
    ("037", "IBM-037", "IBM037", "IBM037", EBCDIC_SBCS),
    ("1047", "IBM-1047", "IBM1047", "IBM1047", EBCDIC_SBCS),
    ("939", "IBM-939", "IBM939", None, EBCDIC_DBCS),
]

# Alias file -> the file it names (normalised glibc names and the library's own names).
ALIASES = {
    "DEFAULT": "ISO88591", "OSDEFAULT": "ISO88591", "ANSIX341968": "ISO88591", "ASCII": "ISO88591",
    "USASCII": "ISO88591", "646": "ISO88591", "LATIN1": "ISO88591",
    "SJIS": "SHIFTJIS", "PCK": "SHIFTJIS", "EUCKR1": "EUCKR", "BIG5TW": "BIG5",
    "IBM037": "037", "CP037": "037", "IBM1047": "1047", "CP1047": "1047", "IBM939": "939", "CP939": "939",
}
ALIASES.update({"WINDOWS%d" % n: "CP%d" % n for n in range(1250, 1259)})


def ascii_based(kind):
    return kind in (SBCS, DBCS, MBCS, GB18030)


def bmp_points():
    return [cp for cp in range(0x10000) if not 0xD800 <= cp <= 0xDFFF]


# --- source mappings -------------------------------------------------------------------------

def decode_sequences(kind):
    """The byte sequences to look at in the decode direction."""
    if kind in (SBCS, EBCDIC_SBCS):
        return [bytes([b]) for b in range(256)]
    if kind in (DBCS, GB18030):
        seqs = [bytes([b]) for b in range(256)]
        seqs += [bytes([a, b]) for a in range(0x81, 0xFF) for b in range(0x40, 0xFF)]
        if kind == GB18030:
            for d in range(65535 - 24067 + 1):
                seqs.append(bytes([d // 12600 + 0x81, d // 1260 % 10 + 0x30, d // 10 % 126 + 0x81, d % 10 + 0x30]))
        return seqs
    if kind == MBCS:
        seqs = [bytes([b]) for b in range(256)]
        seqs += [bytes([a, b]) for a in range(0x8E, 0xFF) if a != 0x8F for b in range(0xA1, 0xFF)]
        seqs += [bytes([0x8F, a, b]) for a in range(0xA1, 0xFF) for b in range(0xA1, 0xFF)]
        return seqs
    # EBCDIC double byte: single bytes, and pairs in double-byte mode.
    seqs = [bytes([b]) for b in range(256) if b not in (0x0E, 0x0F)]
    seqs += [bytes([0x0E, a, b, 0x0F]) for a in range(0x40, 0xFF) for b in range(0x40, 0xFF)]
    return seqs


def iconv_decode(iconv_name, seqs):
    dec = orl_iconv.decoder(iconv_name)
    out = {}
    for seq in seqs:
        units = dec(seq)
        if units is not None and len(units) == 1 and not 0xD800 <= units[0] <= 0xDFFF:
            out[seq] = units[0]
        elif units is not None and len(units) == 2 and 0xD800 <= units[0] < 0xDC00:
            out[seq] = 0x10000 + ((units[0] - 0xD800) << 10) + (units[1] - 0xDC00)
    return out


def iconv_encode(iconv_name, kind):
    enc = orl_iconv.encoder(iconv_name)
    out = {}
    for cp in bmp_points():
        seq = enc(cp)
        if seq is None or len(seq) == 0:
            continue
        if kind == EBCDIC_DBCS:
            if seq[0] == 0x0E:
                seq = seq[1:3]
            if len(seq) > 2 or 0x0E in seq[:1]:
                continue
        out[cp] = seq
    return out


def local_code(seq):
    return int.from_bytes(seq, "big")


# --- table writers ---------------------------------------------------------------------------

class Area:
    """The page area: blocks placed at 16-byte boundaries, identical blocks shared."""

    def __init__(self):
        self.data = bytearray()
        self.shared = {}

    def add(self, block, share=True):
        if share and block in self.shared:
            return self.shared[block]
        while len(self.data) % 16:
            self.data.append(0)
        offset = len(self.data)
        self.data += block
        if share:
            self.shared[block] = offset
        return offset


def header(name, kind, subst_byte):
    h = bytearray(HEADER)
    h[8:11] = b"ucv"
    raw = name.encode()
    assert len(raw) <= (21 if kind == GB18030 else 31)
    h[16:16 + len(raw)] = raw
    struct.pack_into("<HHH", h, 48, kind, 0, 0)
    struct.pack_into("<H", h, 58, ord("?"))
    h[60] = subst_byte
    struct.pack_into("<i", h, 0, HEADER)
    return h


def pack_u16(values):
    return struct.pack("<%dH" % len(values), *values)


def index4(offset):
    assert offset % 4 == 0 and offset // 4 <= 0xFFFF, "page area too large"
    return offset // 4


def build_single(name, kind, decode, encode):
    subst = 0x6F if kind == EBCDIC_SBCS else 0x3F
    h = header(name, kind, subst)
    area = Area()
    to_uni = [decode.get(bytes([b]), UNMAPPED) for b in range(256)]
    struct.pack_into("<256H", h, 736, *to_uni)
    for hi in range(256):
        page = bytes(encode[cp][0] if cp in encode and len(encode[cp]) == 1 else subst
                     for cp in range(hi * 256, hi * 256 + 256))
        struct.pack_into("<H", h, 224 + 2 * hi, index4(area.add(page)))
    return bytes(h + area.data)


def build_double(name, kind, decode, encode):
    subst = 0x6F if kind == EBCDIC_DBCS else 0x3F
    h = header(name, kind, subst)
    area = Area()
    leads = sorted({seq[1] if kind == EBCDIC_DBCS else seq[0]
                    for seq in decode if len(seq) > 1})
    byte_map = [UNMAPPED] * 256
    byte_class = [1 if b < 0x80 else 0 for b in range(256)]
    singles = [decode.get(bytes([b]), UNMAPPED) for b in range(256)]
    byte_map[0] = index4(area.add(pack_u16(singles)))
    for b in range(0x80, 256):
        if singles[b] != UNMAPPED:
            byte_class[b] = 1
    for lead in leads:
        if kind == EBCDIC_DBCS:
            page = [decode.get(bytes([0x0E, lead, t, 0x0F]), UNMAPPED) for t in range(256)]
        else:
            page = [decode.get(bytes([lead, t]), UNMAPPED) for t in range(256)]
        byte_map[lead] = index4(area.add(pack_u16(page)))
        byte_class[lead] = 2
    struct.pack_into("<256H", h, 736, *byte_map)
    h[1248:1504] = bytes(byte_class)
    for hi in range(256):
        codes = [local_code(encode[cp]) if cp in encode and len(encode[cp]) <= 2 else UNMAPPED
                 for cp in range(hi * 256, hi * 256 + 256)]
        struct.pack_into("<H", h, 224 + 2 * hi, index4(area.add(pack_u16(codes))))
    return bytes(h + area.data)


def build_multi(name, decode, encode):
    h = header(name, MBCS, 0x3F)
    area = Area()
    # From-Unicode pages first (their indexes must stay within reach), then the nodes.
    prefixes = {b"": 0}
    pages = []
    for hi in range(256):
        slots = []
        for cp in range(hi * 256, hi * 256 + 256):
            seq = encode.get(cp)
            if seq is None:
                slots += [UNMAPPED, 0]
            elif len(seq) == 1:
                slots += [0, seq[0]]
            else:
                pre = seq[:-2]
                prefixes.setdefault(pre, len(prefixes))
                slots += [prefixes[pre], local_code(seq[-2:])]
        pages.append(pack_u16(slots))
    for hi in range(256):
        struct.pack_into("<H", h, 224 + 2 * hi, index4(area.add(pages[hi])))
    lengths = {}
    for seq in decode:
        if seq[0] >= 0x80:
            lengths[seq[0]] = max(lengths.get(seq[0], 0), len(seq))
    byte_map = [UNMAPPED] * 256
    byte_class = [1 if b < 0x80 else 255 for b in range(256)]

    def node(prefix, depth):
        """Adds the node for the bytes after prefix; returns its index."""
        entries = []
        for b in range(256):
            seq = prefix + bytes([b])
            if depth == 1:
                entries.append(decode.get(seq, UNMAPPED))
            elif any(k[:len(seq)] == seq for k in by_lead[prefix[0]]):
                entries.append(node(seq, depth - 1))
            else:
                entries.append(UNMAPPED)
        used = [i for i, e in enumerate(entries) if e != UNMAPPED]
        first = used[0] if used else 0
        last = used[-1] if used else -1
        body = entries[first:last + 1]
        return index4(area.add(pack_u16([len(body), first] + body), share=False))

    by_lead = {}
    for seq in decode:
        by_lead.setdefault(seq[0], []).append(seq)
    for lead, length in sorted(lengths.items()):
        byte_class[lead] = length
        if length == 1:
            byte_map[lead] = decode[bytes([lead])]
        else:
            byte_map[lead] = node(bytes([lead]), length - 1)
    struct.pack_into("<256H", h, 736, *byte_map)
    h[1248:1504] = bytes(byte_class)
    # Prefix records (16-byte units from the area start).
    while len(area.data) % 16:
        area.data.append(0)
    base = len(area.data) // 16
    for pre, k in sorted(prefixes.items(), key=lambda item: item[1]):
        rec = bytearray(16)
        rec[:len(pre)] = pre
        struct.pack_into("<H", rec, 14, len(pre))
        area.data += rec
    # Renumber prefix indexes to the records' position.
    for hi in range(256):
        off = struct.unpack_from("<H", h, 224 + 2 * hi)[0] * 4
        for lo in range(256):
            pre, last = struct.unpack_from("<HH", area.data, off + 4 * lo)
            if pre != UNMAPPED and last > 255:
                struct.pack_into("<H", area.data, off + 4 * lo, base + pre)
    assert base + len(prefixes) <= 0xFFFF
    return bytes(h + area.data)


def gb_index(seq):
    if len(seq) == 2:
        return seq[1] + 191 * seq[0] - 24702
    return (((seq[0] - 0x81) * 10 + (seq[1] - 0x30)) * 126 + (seq[2] - 0x81)) * 10 + (seq[3] - 0x30) + 24067


def gb_ranges(mapping, none_value):
    """Range list {start, end, type, value} and value table for key -> value (keys <= 0xFFFF).

    Long runs with a constant difference become linear ranges; the rest is gathered into
    table ranges, small gaps filled with none_value, so that a lookup finds its range at once
    from the bucket. A value equal to none_value goes into a linear range of its own."""
    keys = sorted(mapping)
    runs = []  # [start, end] with value - key constant
    for k in keys:
        if runs and k == runs[-1][1] + 1 and mapping[k] - k == mapping[runs[-1][0]] - runs[-1][0] \
                and mapping[k] != none_value:
            runs[-1][1] = k
        else:
            runs.append([k, k])
    ranges, values = [], []
    table = None  # [start, end, values]

    def flush():
        if table is not None:
            ranges.append([table[0], table[1], 1, len(values)])
            values.extend(table[2])

    for start, end in runs:
        if end - start + 1 >= 512 or mapping[start] == none_value:
            flush()
            table = None
            ranges.append([start, end, 2, mapping[start]])
            continue
        if table is not None and start - table[1] - 1 <= 32:
            table[2].extend([none_value] * (start - table[1] - 1))
            table[2].extend(mapping[k] for k in range(start, end + 1))
            table[1] = end
        else:
            flush()
            table = [start, end, [mapping[k] for k in range(start, end + 1)]]
    flush()
    assert len(values) <= 0xFFFF and all(r[3] <= 0xFFFF for r in ranges)
    return ranges, values


def build_gb18030(name, decode, encode):
    h = header(name, GB18030, 0x3F)
    to_map = {gb_index(seq): cp for seq, cp in decode.items() if len(seq) > 1 and cp <= 0xFFFF}
    from_map = {cp: gb_index(seq) for cp, seq in encode.items() if len(seq) > 1}
    units = []
    fields = []
    for ranges, values in (gb_ranges(from_map, 0), gb_ranges(to_map, UNMAPPED)):
        range_at = len(units)
        for r in ranges:
            units += r
        units += [0xFFFF, 0xFFFF, 0xFFFF, 0]
        bucket_at = len(units)
        for k in range(128):
            r = next((n for n, rg in enumerate(ranges) if rg[1] >= k * 512), len(ranges))
            units.append(r)
        value_at = len(units)
        units += values
        fields += [range_at, bucket_at, value_at, 0]
    ext = struct.pack("<8i", *fields) + pack_u16(units)
    struct.pack_into("<H", h, 38, HEADER)
    return bytes(h + ext)


# --- one code set ----------------------------------------------------------------------------

INVARIANT_TO_UNI, UNI_TO_INVARIANT = ebcdic_invariants()


def effective_decode(kind, seq, stored):
    """What the library's converter gives for seq (None: substitution)."""
    if ascii_based(kind) and seq[0] < 0x80:
        return seq[0] if len(seq) == 1 else None
    if kind in (EBCDIC_SBCS, EBCDIC_DBCS) and len(seq) == 1 and INVARIANT_TO_UNI[seq[0]] != 0xFFFF:
        return INVARIANT_TO_UNI[seq[0]]
    return stored


def effective_encode(kind, cp, stored):
    if ascii_based(kind) and cp < 0x80:
        return bytes([cp])
    if kind in (EBCDIC_SBCS, EBCDIC_DBCS) and cp < 256 and UNI_TO_INVARIANT[cp] != 0xFF:
        return bytes([UNI_TO_INVARIANT[cp]])
    return stored


def generate(entry, out_dir):
    file_name, name, iconv_name, charmap, kind = entry
    seqs = decode_sequences(kind)
    truth = iconv_decode(iconv_name, seqs)
    if charmap:
        decode = {seq: cp for seq, cp in read_charmap(charmap) if cp <= 0xFFFF}
    else:
        decode = dict(truth)
    encode = iconv_encode(iconv_name, kind)
    if kind in (SBCS, EBCDIC_SBCS):
        data = build_single(name, kind, decode, encode)
    elif kind in (DBCS, EBCDIC_DBCS):
        data = build_double(name, kind, decode, encode)
    elif kind == MBCS:
        data = build_multi(name, decode, encode)
    else:
        data = build_gb18030(name, decode, encode)
    tmp = os.path.join(out_dir, file_name + ".tmp")
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, os.path.join(out_dir, file_name))

    # Points where the converter differs from iconv on purpose or the sources disagree.
    lines = ["table %s %s %d" % (file_name, iconv_name, kind)]
    for seq in seqs:
        held = decode.get(seq)
        if held is not None and held > 0xFFFF:
            held = None  # the tables hold BMP values only (GB18030 two-byte forms of plane 2)
        if effective_decode(kind, seq, held) != truth.get(seq):
            lines.append("xdec %s" % seq.hex())
    for cp in bmp_points():
        held = encode.get(cp)
        if held is not None and len(held) > (1 if kind in (SBCS, EBCDIC_SBCS) else 4):
            held = None  # a sequence of characters (base letter and mark) has no place in the table
        if effective_encode(kind, cp, held) != encode.get(cp):
            lines.append("xenc %04x" % cp)
    return "\n".join(lines)


def main():
    out_dir, manifest = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    with ProcessPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        blocks = list(pool.map(generate, CODESETS, [out_dir] * len(CODESETS)))
    for alias, target in ALIASES.items():
        with open(os.path.join(out_dir, alias), "w") as f:
            f.write(target + "\n")
    with open(manifest + ".tmp", "w") as f:
        f.write("\n".join(blocks) + "\n")
    os.replace(manifest + ".tmp", manifest)


if __name__ == "__main__":
    main()
