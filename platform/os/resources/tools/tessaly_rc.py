#!/usr/bin/env python3
"""Compiles a module's resources into one indexed blob (the layout of os/resource_format.h).

Usage: tessaly_rc.py <manifest> <output>

The manifest holds one resource per line, fields separated by tabs:
    file      <type> <name> <language> <path>    the file's bytes as they stand
    messages  <type> <name> <language> <path>    a message table source, compiled (os/message_table.h)
    strings   <type> <name> <language> <path>    a string table source, compiled the same way
    version   <language> <codepage> <file version> <product version> <key=value>...
<type> and <name> are decimal numbers or names (the type keywords BITMAP, ICON, STRING, RCDATA, MESSAGETABLE,
VERSION and HTML stand for their numbers); <language> is a LANGID in decimal or 0x-hex.

A table source has one text per line: the id (decimal or 0x-hex), a tab, the text in UTF-8. The escapes \\n,
\\r, \\t and \\\\ stand for a line feed, a carriage return, a tab and a backslash; any other backslash is kept.
Empty lines and lines that begin with '#' are skipped. Message texts get the final CR LF that every message of a
message table carries; string texts are stored as written.
"""

import struct
import sys

BLOB_MAGIC = b"TSLYRES1"
TABLE_MAGIC = b"TTXT"
VERSION_MAGIC = b"TVER"
HEADER_SIZE = 16
ENTRY_SIZE = 32


class SourceError(Exception):
    pass


def parse_number(text, what):
    try:
        return int(text, 0)
    except ValueError:
        raise SourceError(f"{what} is not a number: {text!r}")


STANDARD_TYPES = {"BITMAP": 2, "ICON": 3, "STRING": 6, "RCDATA": 10, "MESSAGETABLE": 11, "VERSION": 16, "HTML": 23}


def parse_type(text):
    """A resource type: the keywords of the standard types stand for their numbers."""
    return STANDARD_TYPES.get(text.upper()) or parse_id(text)


def parse_id(text):
    """A resource type or name: a number, or a name kept upper-case (names compare without case)."""
    if text.isdigit():
        value = int(text)
        if not 0 < value < 0x10000:
            raise SourceError(f"resource number out of range: {text}")
        return value
    if text.startswith("#") and text[1:].isdigit():
        return parse_id(text[1:])
    if not text:
        raise SourceError("empty resource name")
    return text.upper()


def unescape(text):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text) and text[i + 1] in "nrt\\":
            out.append({"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}[text[i + 1]])
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def compile_table(path, line_end):
    entries = {}
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            line = line.rstrip("\r\n")
            if not line or line.startswith("#"):
                continue
            key, tab, text = line.partition("\t")
            if not tab:
                raise SourceError(f"{path}:{number}: expected <id><tab><text>")
            ident = parse_number(key.strip(), f"{path}:{number}: id")
            if not 0 <= ident <= 0xFFFFFFFF:
                raise SourceError(f"{path}:{number}: id out of range")
            if ident in entries:
                raise SourceError(f"{path}:{number}: id {key} defined twice")
            entries[ident] = (unescape(text) + line_end).encode("utf-8")
    ids = sorted(entries)
    offset = 12 + 12 * len(ids)
    index = bytearray()
    texts = bytearray()
    for ident in ids:
        index += struct.pack("<III", ident, offset + len(texts), len(entries[ident]))
        texts += entries[ident]
    return TABLE_MAGIC + struct.pack("<II", 1, len(ids)) + bytes(index) + bytes(texts)


def parse_version(text):
    parts = text.split(".")
    if not 1 <= len(parts) <= 4:
        raise SourceError(f"version must have one to four numbers: {text!r}")
    numbers = [parse_number(p, "version part") for p in parts] + [0] * (4 - len(parts))
    if any(not 0 <= n <= 0xFFFF for n in numbers):
        raise SourceError(f"version part out of range: {text!r}")
    return numbers


def compile_version(language, codepage, file_version, product_version, pairs):
    strings = []
    for pair in pairs:
        key, eq, value = pair.partition("=")
        if not eq or not key:
            raise SourceError(f"version string must be key=value: {pair!r}")
        strings.append((key.encode("utf-8"), value.encode("utf-8")))
    out = bytearray(VERSION_MAGIC + struct.pack("<I", 1))
    out += struct.pack("<4H", *parse_version(file_version))
    out += struct.pack("<4H", *parse_version(product_version))
    out += struct.pack("<IHH", 1, language, codepage)
    out += struct.pack("<IHHI", 1, language, codepage, len(strings))
    for key, value in strings:
        out += struct.pack("<I", len(key)) + key + struct.pack("<I", len(value)) + value
    return bytes(out)


def align(value, to):
    return (value + to - 1) // to * to


def build_blob(resources):
    seen = set()
    for rtype, name, language, _ in resources:
        if (rtype, name, language) in seen:
            raise SourceError(f"resource {rtype}/{name} (language {language}) defined twice")
        seen.add((rtype, name, language))
    names = bytearray()
    name_offsets = {}
    table_end = HEADER_SIZE + ENTRY_SIZE * len(resources)

    def name_offset(value):
        if isinstance(value, int):
            return 0
        if value not in name_offsets:
            name_offsets[value] = table_end + len(names)
            names.extend(value.encode("utf-8") + b"\0")
        return name_offsets[value]

    offsets = [(name_offset(t), name_offset(n)) for t, n, _, _ in resources]
    data_start = align(table_end + len(names), 8)
    entries = bytearray()
    data = bytearray()
    for (rtype, name, language, payload), (type_off, name_off) in zip(resources, offsets):
        data += b"\0" * (align(len(data), 8) - len(data))
        entries += struct.pack(
            "<IIIIHHIII",
            rtype if isinstance(rtype, int) else 0,
            type_off,
            name if isinstance(name, int) else 0,
            name_off,
            language,
            0,
            data_start + len(data),
            len(payload),
            0,
        )
        data += payload
    body = bytes(entries) + bytes(names)
    body += b"\0" * (data_start - table_end - len(names))
    size = align(data_start + len(data), 16)
    blob = BLOB_MAGIC + struct.pack("<II", size, len(resources)) + body + bytes(data)
    return blob + b"\0" * (size - len(blob))


def read_manifest(path):
    resources = []
    with open(path, encoding="utf-8") as manifest:
        for line in manifest:
            line = line.rstrip("\n")
            if not line:
                continue
            fields = line.split("\t")
            kind = fields[0]
            if kind == "version":
                language = parse_number(fields[1], "language")
                payload = compile_version(language, parse_number(fields[2], "code page"), fields[3], fields[4],
                                          fields[5:])
                resources.append((16, 1, language, payload))
                continue
            if len(fields) != 5:
                raise SourceError(f"manifest line needs five fields: {line!r}")
            rtype, name = parse_type(fields[1]), parse_id(fields[2])
            language = parse_number(fields[3], "language")
            if kind == "file":
                with open(fields[4], "rb") as source:
                    payload = source.read()
            elif kind == "messages":
                payload = compile_table(fields[4], "\r\n")
            elif kind == "strings":
                payload = compile_table(fields[4], "")
            else:
                raise SourceError(f"unknown manifest kind {kind!r}")
            resources.append((rtype, name, language, payload))
    return resources


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        blob = build_blob(read_manifest(argv[1]))
    except (OSError, SourceError, UnicodeDecodeError) as error:
        print(f"tessaly_rc: {error}", file=sys.stderr)
        return 1
    with open(argv[2], "wb") as out:
        out.write(blob)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
