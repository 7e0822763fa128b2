"""The message catalogue: its entries as the catalogue file gives them, and its stated layout."""

import dataclasses
import re

FACILITY = 0x215


class CatalogueError(Exception):
    pass


@dataclasses.dataclass(frozen=True)
class Entry:
    code: int
    member: str  # "" when the code has no enumeration member
    text: str
    line: int


@dataclasses.dataclass
class Section:
    first: int  # low words of the area
    last: int
    title: str
    stated_count: int
    line: int
    entries: list = dataclasses.field(default_factory=list)


_SECTION = re.compile(r"\*\*Codes 0x([0-9A-F]{4})-0x([0-9A-F]{4}): (.+)\*\* \((\d+) messages?\)")
_ENTRY = re.compile(r'- 0x([0-9A-F]{8}) (?:`(TLB_QVR_[A-Z0-9_]+)`|\(no member\)): "(.*)"')


def parse_catalogue(text, name):
    sections = []
    for number, line in enumerate(text.split("\n"), 1):
        if not line.strip():
            continue
        m = _SECTION.fullmatch(line)
        if m:
            sections.append(Section(int(m.group(1), 16), int(m.group(2), 16), m.group(3), int(m.group(4)), number))
            continue
        m = _ENTRY.fullmatch(line)
        if not m:
            raise CatalogueError(f"{name}:{number}: not a catalogue line: {line[:60]!r}")
        if not sections:
            raise CatalogueError(f"{name}:{number}: entry before the first area heading")
        sections[-1].entries.append(Entry(int(m.group(1), 16), m.group(2) or "", m.group(3), number))
    return sections


@dataclasses.dataclass
class Layout:
    """What the catalogue says of itself: message count, runs, member counts and codes without a member."""

    messages: int
    runs: list  # (first, last) codes
    members: int
    members_by_letter: dict
    no_member: list


def _code(text, where):
    if not re.fullmatch(r"0x[0-9A-F]{8}", text):
        raise CatalogueError(f"{where}: expected a code 0xXXXXXXXX, found {text!r}")
    return int(text, 16)


def _span(fields, where):
    """FIRST[, LAST] as (first, last); LAST left out: one code."""
    if len(fields) not in (1, 2):
        raise CatalogueError(f"{where}: expected one or two codes")
    first = _code(fields[0], where)
    last = _code(fields[-1], where)
    if last < first:
        raise CatalogueError(f"{where}: the run ends before it begins")
    return first, last


def parse_layout(text):
    """The layout file: one fact a line, fields separated by tabs, "#" lines are comments."""
    messages, members = None, None
    runs, letters, no_member = [], {}, []
    for number, line in enumerate(text.split("\n"), 1):
        if not line.strip() or line.startswith("#"):
            continue
        where = f"layout:{number}"
        kind, *fields = line.split("\t")
        if kind == "messages" and len(fields) == 1 and fields[0].isdigit():
            messages = int(fields[0])
        elif kind == "run":
            runs.append(_span(fields, where))
        elif kind == "members" and len(fields) == 1 and fields[0].isdigit():
            members = int(fields[0])
        elif kind == "members" and len(fields) == 2 and re.fullmatch(r"[A-Z]", fields[0]) and fields[1].isdigit():
            letters[fields[0]] = int(fields[1])
        elif kind == "no-member":
            first, last = _span(fields, where)
            no_member.extend(range(first, last + 1))
        else:
            raise CatalogueError(f"{where}: not a layout line: {line[:60]!r}")
    if messages is None or not runs:
        raise CatalogueError("layout: the message count and runs are missing")
    if members is None or not letters:
        raise CatalogueError("layout: the member counts are missing")
    return Layout(messages, runs, members, letters, no_member)


def parse_gaps(text):
    """Codes that the layout names but the catalogue gives no line for: code, tab, why."""
    gaps = {}
    for number, line in enumerate(text.split("\n"), 1):
        if not line.strip() or line.startswith("#"):
            continue
        code, sep, why = line.partition("\t")
        if not sep or not re.fullmatch(r"0x[0-9A-F]{8}", code):
            raise CatalogueError(f"gaps:{number}: expected 0xXXXXXXXX, a tab and the reason")
        gaps[int(code, 16)] = why
    return gaps


def runs_of(codes):
    runs = []
    for c in sorted(codes):
        if runs and c == runs[-1][1] + 1:
            runs[-1] = (runs[-1][0], c)
        else:
            runs.append((c, c))
    return runs


def check(sections, layout, gaps):
    """Every way the catalogue can disagree with its layout; an empty list when it agrees."""
    problems = []
    entries = [e for s in sections for e in s.entries]
    codes = [e.code for e in entries]
    for s in sections:
        if len(s.entries) != s.stated_count - sum(1 for g in gaps if s.first <= g & 0xFFFF <= s.last):
            problems.append(f"area 0x{s.first:04X}-0x{s.last:04X} states {s.stated_count} messages and has "
                            f"{len(s.entries)} (gaps: {sum(1 for g in gaps if s.first <= g & 0xFFFF <= s.last)})")
        for e in s.entries:
            if not s.first <= e.code & 0xFFFF <= s.last:
                problems.append(f"line {e.line}: 0x{e.code:08X} lies outside its area 0x{s.first:04X}-0x{s.last:04X}")
    for e in entries:
        if (e.code >> 16) & 0xFFF != FACILITY or e.code >> 30 not in (1, 2) or (e.code >> 28) & 3:
            problems.append(f"line {e.line}: 0x{e.code:08X} is not an error or information code of facility 0x215")
    seen, low = {}, {}
    for e in entries:
        if e.code in seen:
            problems.append(f"line {e.line}: 0x{e.code:08X} is listed twice")
        seen[e.code] = e
        if e.code & 0xFFFF in low and low[e.code & 0xFFFF] != e.code:
            problems.append(f"line {e.line}: message number 0x{e.code & 0xFFFF:04X} is used twice")
        low[e.code & 0xFFFF] = e.code
    names = {}
    for e in entries:
        if e.member:
            if e.member in names:
                problems.append(f"line {e.line}: member {e.member} is listed twice")
            names[e.member] = e
    promised = {c for a, b in layout.runs for c in range(a, b + 1)}
    missing = sorted(promised - set(codes))
    extra = sorted(set(codes) - promised)
    if missing != sorted(gaps):
        problems.append("codes of the runs without a line: " + _hex(missing) + "; recorded gaps: " + _hex(sorted(gaps)))
    if extra:
        problems.append("codes outside the stated runs: " + _hex(extra))
    if len(codes) + len(gaps) != layout.messages:
        problems.append(f"{layout.messages} messages stated, {len(codes)} listed and {len(gaps)} recorded gaps")
    if runs_of(set(codes) | set(gaps)) != layout.runs:
        problems.append("the runs of the listed codes differ from the stated runs")
    if len(names) != layout.members:
        problems.append(f"{layout.members} members stated, {len(names)} listed")
    counts = {}
    for n in names:
        counts[n[len("TLB_QVR_")]] = counts.get(n[len("TLB_QVR_")], 0) + 1
    if counts != layout.members_by_letter:
        problems.append(f"members by letter {counts} differ from the stated {layout.members_by_letter}")
    without = sorted(e.code for e in entries if not e.member)
    if without != sorted(set(layout.no_member) - set(gaps)):
        problems.append("codes without a member " + _hex(without) + " differ from the stated " +
                        _hex(sorted(layout.no_member)))
    return problems


def _hex(codes):
    return ", ".join(f"0x{c:08X}" for c in codes) or "none"
