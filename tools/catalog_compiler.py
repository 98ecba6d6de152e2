#!/usr/bin/env python3
"""Compiles a message-catalogue source into the big-endian catalogue file the agent reads.

Source syntax (UTF-8 text, one statement per line; "#" starts a comment line):
    set <id> [invalid]          starts a set; "invalid" writes a set record marked invalid
    msg <id> "<text>" ...       a message; adjacent string literals are joined, and a line
                                that starts with a string literal continues the message
    msg <id> @<other id>        a message sharing the text of an earlier one of its set
Strings are UTF-8 and take the escapes \\n \\t \\r \\\\ \\" \\' and the byte escapes \\xHH and
octal \\ooo.

File layout: the 28-byte header, all set records in a chain, then per set its message records
and its text area. Sets and messages are written in ascending id order.

Options for test fixtures, applied to the finished file:
    --poke OFFSET=VALUE   overwrite the big-endian int32 at OFFSET (both may be 0x-hex)
    --magic TEXT          the 8-byte magic (default "*nazgul*")
    --truncate N          cut the file to N bytes
"""
import argparse
import re
import struct
import sys

MAGIC = b"*nazgul*"
HEADER = 28
SET_RECORD = 28
MSG_RECORD = 12


class SourceError(Exception):
    pass


ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "a": "\a",
           "b": "\b", "f": "\f", "v": "\v", "?": "?"}


def parse_literals(text, where):
    """The joined bytes of the C string literals in text, and what follows them."""
    out = bytearray()
    i = 0
    while True:
        while i < len(text) and text[i] in " \t":
            i += 1
        if i >= len(text) or text[i] != '"':
            return bytes(out), text[i:]
        i += 1
        while True:
            if i >= len(text):
                raise SourceError("%s: unterminated string" % where)
            c = text[i]
            if c == '"':
                i += 1
                break
            if c != "\\":
                out += c.encode("utf-8")
                i += 1
                continue
            i += 1
            if i >= len(text):
                raise SourceError("%s: escape at end of line" % where)
            e = text[i]
            if e in ESCAPES:
                out += ESCAPES[e].encode("utf-8")
                i += 1
            elif e == "x":
                m = re.match(r"[0-9A-Fa-f]{1,2}", text[i + 1:])
                if not m:
                    raise SourceError("%s: bad \\x escape" % where)
                out.append(int(m.group(0), 16))
                i += 1 + len(m.group(0))
            elif e in "01234567":
                m = re.match(r"[0-7]{1,3}", text[i:])
                out.append(int(m.group(0), 8) & 0xFF)
                i += len(m.group(0))
            else:
                raise SourceError("%s: unknown escape \\%s" % (where, e))


def parse_source(lines, name="source"):
    """[(set id, invalid, {msg id: bytes or ('@', other id)})] in source order."""
    sets = []
    current = None
    last_msg = None
    for number, line in enumerate(lines, 1):
        where = "%s:%d" % (name, number)
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        if stripped.startswith('"'):
            if current is None or last_msg is None or not isinstance(current[2][last_msg], bytes):
                raise SourceError("%s: continuation without a message" % where)
            value, rest = parse_literals(stripped, where)
            if rest.strip():
                raise SourceError("%s: text after the strings" % where)
            current[2][last_msg] += value
            continue
        words = stripped.split(None, 2)
        if words[0] == "set":
            if len(words) < 2 or not re.fullmatch(r"-?\d+", words[1]):
                raise SourceError("%s: set needs an id" % where)
            invalid = len(words) > 2 and words[2].strip() == "invalid"
            current = (int(words[1]), invalid, {})
            sets.append(current)
            last_msg = None
        elif words[0] == "msg":
            if current is None:
                raise SourceError("%s: message outside a set" % where)
            if len(words) < 3 or not re.fullmatch(r"-?\d+", words[1]):
                raise SourceError("%s: msg needs an id and a text" % where)
            msg_id = int(words[1])
            if msg_id in current[2]:
                raise SourceError("%s: message %d twice" % (where, msg_id))
            rest = words[2].strip()
            if rest.startswith("@"):
                current[2][msg_id] = ("@", int(rest[1:]))
            else:
                value, tail = parse_literals(rest, where)
                if tail.strip():
                    raise SourceError("%s: text after the strings" % where)
                current[2][msg_id] = value
            last_msg = msg_id
        else:
            raise SourceError("%s: unknown statement %s" % (where, words[0]))
    return sets


def build(sets, magic=MAGIC):
    """The catalogue file for the parsed sets."""
    ids = [s[0] for s in sets]
    if len(set(ids)) != len(ids):
        raise SourceError("a set id appears twice")
    ordered = sorted(sets, key=lambda s: s[0])
    valid = sum(1 for s in ordered if not s[1])
    if valid == 0:
        raise SourceError("no valid set")
    offset = HEADER + SET_RECORD * len(ordered)
    records = []
    bodies = []
    for index, (set_id, invalid, messages) in enumerate(ordered):
        msg_ids = sorted(messages)
        area = bytearray()
        where = {}
        for msg_id in msg_ids:
            value = messages[msg_id]
            if isinstance(value, bytes):
                where[msg_id] = len(area)
                area += value + b"\0"
        msg_array = offset
        text_area = msg_array + MSG_RECORD * len(msg_ids)
        body = bytearray()
        for msg_id in msg_ids:
            value = messages[msg_id]
            if not isinstance(value, bytes):
                if value[1] not in where:
                    raise SourceError("message %d shares the text of unknown message %d" % (msg_id, value[1]))
                where[msg_id] = where[value[1]]
            body += struct.pack(">iii", msg_id, where[msg_id], 0)
        body += area
        next_set = HEADER + SET_RECORD * (index + 1) if index + 1 < len(ordered) else 0
        records.append(struct.pack(">iiiiiii", set_id, next_set, msg_array, text_area, len(area),
                                   len(msg_ids), 1 if invalid else 0))
        bodies.append(bytes(body))
        offset += len(body)
    header = magic[:8].ljust(8, b"\0") + struct.pack(">iiiii", 1, 0, 0, valid, HEADER)
    return header + b"".join(records) + b"".join(bodies)


def poke(data, spec):
    where, _, value = spec.partition("=")
    at = int(where, 0)
    number = int(value, 0)
    if at < 0 or at + 4 > len(data):
        raise SourceError("poke outside the file: %s" % spec)
    data[at:at + 4] = struct.pack(">I", number & 0xFFFFFFFF)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source")
    parser.add_argument("output")
    parser.add_argument("--poke", action="append", default=[])
    parser.add_argument("--magic")
    parser.add_argument("--truncate", type=int)
    args = parser.parse_args(argv)
    try:
        with open(args.source, encoding="utf-8") as f:
            sets = parse_source(f.read().splitlines(), args.source)
        magic = args.magic.encode("utf-8") if args.magic is not None else MAGIC
        data = bytearray(build(sets, magic))
        for spec in args.poke:
            poke(data, spec)
        if args.truncate is not None:
            del data[args.truncate:]
    except (SourceError, OSError, ValueError) as e:
        print("catalog_compiler: %s" % e, file=sys.stderr)
        return 1
    with open(args.output, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
