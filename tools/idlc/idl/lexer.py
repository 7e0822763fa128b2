"""Tokens of an interface definition file, with their file and line."""

import dataclasses
import re

from .errors import IdlError

PUNCTUATION = "[](){};:,*=-<>|&~+/.!"

_TOKEN = re.compile(
    r"""
    (?P<space>[ \t\r\f\v]+)
  | (?P<newline>\n)
  | (?P<linecomment>//[^\n]*)
  | (?P<blockcomment>/\*)
  | (?P<directive>\#[^\n]*)
  | (?P<string>L?"(?:[^"\\\n]|\\.)*")
  | (?P<badstring>L?")
  | (?P<number>0[xX][0-9A-Fa-f]+[uUlL]*|[0-9]+(?:\.[0-9]+)?[uUlL]*)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<punct>[\[\](){};:,*=\-<>|&~+/.!])
    """,
    re.VERBOSE,
)


@dataclasses.dataclass(frozen=True)
class Token:
    kind: str  # ident, number, string, punct, directive, eof
    text: str
    file: str
    line: int
    start: int  # offset in the file's text
    end: int

    @property
    def where(self):
        return (self.file, self.line)


def _unescape(body, where):
    out = []
    i = 0
    simple = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "0": "\0"}
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        nxt = body[i + 1]
        if nxt in simple:
            out.append(simple[nxt])
            i += 2
        elif nxt == "x":
            m = re.match(r"[0-9A-Fa-f]{1,4}", body[i + 2 :])
            if not m:
                raise IdlError(where, "bad \\x escape in string")
            out.append(chr(int(m.group(0), 16)))
            i += 2 + m.end(0)
        else:
            raise IdlError(where, f"unknown escape \\{nxt} in string")
    return "".join(out)


def string_value(token):
    """The text a string token stands for."""
    body = token.text[2:-1] if token.text.startswith("L") else token.text[1:-1]
    return _unescape(body, token.where)


def tokenize(text, file):
    tokens = []
    line = 1
    pos = 0
    while pos < len(text):
        m = _TOKEN.match(text, pos)
        if not m:
            raise IdlError((file, line), f"unexpected character {text[pos]!r}")
        kind = m.lastgroup
        if kind == "newline":
            line += 1
        elif kind == "blockcomment":
            close = text.find("*/", m.end())
            if close < 0:
                raise IdlError((file, line), "comment not closed (missing */)")
            line += text.count("\n", m.start(), close)
            pos = close + 2
            continue
        elif kind == "badstring":
            raise IdlError((file, line), "string not closed on its line")
        elif kind not in ("space", "linecomment"):
            tokens.append(Token(kind, m.group(0), file, line, m.start(), m.end()))
        pos = m.end()
    tokens.append(Token("eof", "", file, line, len(text), len(text)))
    return tokens
