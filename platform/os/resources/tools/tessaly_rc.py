#!/usr/bin/env python3
"""Compiles a module's resources into one indexed blob (the layout of os/resource_format.h).

Usage: tessaly_rc.py <manifest> <output>

The manifest holds one resource per line, fields separated by tabs:
    file      <type> <name> <language> <path>    the file's bytes as they stand
    messages  <type> <name> <language> <path>    a message table source, compiled (os/message_table.h)
    strings   <type> <name> <language> <path>    a string table source, compiled the same way
    dialogs   <language> <path>                  dialog templates (type DIALOG), one resource per template
    menus     <language> <path>                  menu templates (type MENU), one resource per template
    version   <language> <codepage> <file version> <product version> <key=value>...
<type> and <name> are decimal numbers or names (the type keywords BITMAP, ICON, STRING, RCDATA, MESSAGETABLE,
VERSION, HTML, MENU and DIALOG stand for their numbers); <language> is a LANGID in decimal or 0x-hex. A BITMAP or ICON
file must be a PNG image.

A table source has one text per line: the id (decimal or 0x-hex), a tab, the text in UTF-8. The escapes \\n,
\\r, \\t and \\\\ stand for a line feed, a carriage return, a tab and a backslash; any other backslash is kept.
Empty lines and lines that begin with '#' are skipped. Message texts get the final CR LF that every message of a
message table carries; string texts are stored as written.

Template sources (the layout of os/dialog_resource.h and os/menu_resource.h) hold templates one after another.
A line holds words separated by blanks; a text is written in double quotes, where \\", \\\\, \\n and \\t stand
for a quote, a backslash, a line feed and a tab; "#" begins a comment outside quotes; empty lines are skipped.

    dialog <id> "<caption>"                  a dialog, its size in dialog units
        font <points>                        the point size of its font (default 8)
        size <width> <height>
        <kind> <id> "<text>" <x> <y> <width> <height> [<style>...]    one control; id -1: no id
    end

Kinds: label groupbox button checkbox radio edit combobox listbox listview treeview progress trackbar ipaddress
icon bitmap separator (the text of icon and bitmap is the id of the image). Styles: hidden disabled default
tabstop group (starts a group of radio buttons) number password readonly right limit=<characters>.

    menu <id>
        popup "<text>"                        a popup with the items up to its "end"
            item <id> "<text>"
            separator
        end
    end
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


STANDARD_TYPES = {"BITMAP": 2, "ICON": 3, "MENU": 4, "DIALOG": 5, "STRING": 6, "RCDATA": 10, "MESSAGETABLE": 11,
                  "VERSION": 16, "HTML": 23}
RT_BITMAP, RT_ICON, RT_MENU, RT_DIALOG = 2, 3, 4, 5
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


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


DIALOG_MAGIC = b"TDLG"
MENU_MAGIC = b"TMNU"
CONTROL_KINDS = {"label": 1, "groupbox": 2, "button": 3, "checkbox": 4, "radio": 5, "edit": 6, "combobox": 7,
                 "listbox": 8, "listview": 9, "treeview": 10, "progress": 11, "trackbar": 12, "ipaddress": 13,
                 "icon": 14, "bitmap": 15, "separator": 16}
CONTROL_STYLES = {"hidden": 0x1, "disabled": 0x2, "default": 0x4, "tabstop": 0x8, "number": 0x10,
                  "password": 0x20, "readonly": 0x40, "right": 0x80, "group": 0x100}
MENU_COMMAND, MENU_SEPARATOR, MENU_POPUP = 0, 1, 2


def tokenize(line, where):
    """The words of a template line; a quoted text is one word, marked by a leading quote."""
    words = []
    i = 0
    while i < len(line):
        c = line[i]
        if c in " \t":
            i += 1
        elif c == "#":
            break
        elif c == '"':
            text = ['"']
            i += 1
            while True:
                if i >= len(line):
                    raise SourceError(f"{where}: text without its closing quote")
                c = line[i]
                if c == '"':
                    i += 1
                    break
                if c == "\\":
                    if i + 1 >= len(line) or line[i + 1] not in '"\\nt':
                        raise SourceError(f"{where}: unknown escape in a text")
                    text.append({'"': '"', "\\": "\\", "n": "\n", "t": "\t"}[line[i + 1]])
                    i += 2
                    continue
                text.append(c)
                i += 1
            words.append("".join(text))
        else:
            start = i
            while i < len(line) and line[i] not in ' \t"#':
                i += 1
            words.append(line[start:i])
    return words


def template_number(word, where, what, low, high):
    if word.startswith('"'):
        raise SourceError(f"{where}: {what} must be a number")
    value = parse_number(word, f"{where}: {what}")
    if not low <= value <= high:
        raise SourceError(f"{where}: {what} out of range: {word}")
    return value


def template_text(word, where, what):
    if not word.startswith('"'):
        raise SourceError(f"{where}: {what} must be a quoted text")
    return word[1:]


def packed_text(text):
    data = text.encode("utf-8")
    return struct.pack("<I", len(data)) + data


def template_lines(path):
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            where = f"{path}:{number}"
            words = tokenize(line.rstrip("\r\n"), where)
            if words:
                yield where, words


def compile_dialog(where, words, lines):
    if len(words) != 3:
        raise SourceError(f'{where}: expected: dialog <id> "<caption>"')
    ident = template_number(words[1], where, "dialog id", 1, 0xFFFF)
    caption = template_text(words[2], where, "the caption")
    font, size, controls, seen = 8, None, [], set()
    for where, words in lines:
        keyword = words[0]
        if keyword == "end":
            if size is None:
                raise SourceError(f"{where}: dialog {ident} has no size")
            body = struct.pack("<IHHHH", 1, font, size[0], size[1], 0) + packed_text(caption)
            body += struct.pack("<I", len(controls)) + b"".join(controls)
            return ident, DIALOG_MAGIC + body
        if keyword == "font" and len(words) == 2:
            font = template_number(words[1], where, "the font size", 1, 72)
        elif keyword == "size" and len(words) == 3:
            size = [template_number(w, where, "the size", 1, 0x7FFF) for w in words[1:]]
        elif keyword in CONTROL_KINDS:
            if len(words) < 7:
                raise SourceError(f'{where}: expected: {keyword} <id> "<text>" <x> <y> <width> <height>')
            control = template_number(words[1], where, "control id", -1, 0xFFFF)
            if control != -1 and control in seen:
                raise SourceError(f"{where}: control {control} defined twice")
            seen.add(control)
            text = template_text(words[2], where, "the control text")
            x, y = (template_number(w, where, "the position", 0, 0x7FFF) for w in words[3:5])
            width, height = (template_number(w, where, "the size", 0, 0x7FFF) for w in words[5:7])
            styles, limit = 0, 0
            for style in words[7:]:
                if style.startswith("limit="):
                    limit = template_number(style[6:], where, "the length limit", 1, 0xFFFFFF)
                elif style in CONTROL_STYLES:
                    styles |= CONTROL_STYLES[style]
                else:
                    raise SourceError(f"{where}: unknown style {style!r}")
            controls.append(struct.pack("<iHHhhHHII", control, CONTROL_KINDS[keyword], 0, x, y, width, height,
                                        styles, limit) + packed_text(text))
        else:
            raise SourceError(f"{where}: unknown line in a dialog: {keyword!r}")
    raise SourceError(f"dialog {ident} has no end")


def compile_menu_items(lines, opening):
    items = []
    for where, words in lines:
        keyword = words[0]
        if keyword == "end" and len(words) == 1:
            return struct.pack("<I", len(items)) + b"".join(items)
        if keyword == "item" and len(words) == 3:
            ident = template_number(words[1], where, "item id", 0, 0xFFFF)
            items.append(struct.pack("<BBHI", MENU_COMMAND, 0, 0, ident) + packed_text(
                template_text(words[2], where, "the item text")))
        elif keyword == "separator" and len(words) == 1:
            items.append(struct.pack("<BBHI", MENU_SEPARATOR, 0, 0, 0) + packed_text(""))
        elif keyword == "popup" and len(words) == 2:
            text = template_text(words[1], where, "the popup text")
            items.append(struct.pack("<BBHI", MENU_POPUP, 0, 0, 0) + packed_text(text) +
                         compile_menu_items(lines, where))
        else:
            raise SourceError(f"{where}: unknown line in a menu: {' '.join(words)!r}")
    raise SourceError(f"{opening}: no end")


def compile_templates(path, kind):
    """The templates of a source: (type, id, compiled bytes) each."""
    lines = template_lines(path)
    compiled = {}
    for where, words in lines:
        if words[0] != kind:
            raise SourceError(f"{where}: expected {kind} <id>")
        if kind == "dialog":
            ident, payload = compile_dialog(where, words, lines)
        else:
            if len(words) != 2:
                raise SourceError(f"{where}: expected: menu <id>")
            ident = template_number(words[1], where, "menu id", 1, 0xFFFF)
            payload = MENU_MAGIC + struct.pack("<I", 1) + compile_menu_items(lines, where)
        if ident in compiled:
            raise SourceError(f"{where}: {kind} {ident} defined twice")
        compiled[ident] = payload
    rtype = RT_DIALOG if kind == "dialog" else RT_MENU
    return [(rtype, ident, payload) for ident, payload in compiled.items()]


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
            if kind in ("dialogs", "menus"):
                if len(fields) != 3:
                    raise SourceError(f"manifest line needs three fields: {line!r}")
                language = parse_number(fields[1], "language")
                for rtype, name, payload in compile_templates(fields[2], kind[:-1]):
                    resources.append((rtype, name, language, payload))
                continue
            if len(fields) != 5:
                raise SourceError(f"manifest line needs five fields: {line!r}")
            rtype, name = parse_type(fields[1]), parse_id(fields[2])
            language = parse_number(fields[3], "language")
            if kind == "file":
                with open(fields[4], "rb") as source:
                    payload = source.read()
                if rtype in (RT_BITMAP, RT_ICON) and not payload.startswith(PNG_SIGNATURE):
                    raise SourceError(f"{fields[4]}: a bitmap or icon must be a PNG image")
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
