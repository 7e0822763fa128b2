"""The intermediate form of an interface definition.

It holds everything a generator needs: for headers and dispatch metadata (slots, dispids, kinds, defaults) and
for proxies and stubs (every parameter's full type tree, direction, size_is/length_is links, iid_is, string,
pointer kinds and who owns what comes back).
"""

import dataclasses
import uuid as _uuid


@dataclasses.dataclass
class Guid:
    value: _uuid.UUID

    def __str__(self):
        return "{" + str(self.value).upper() + "}"

    def fields(self):
        b = self.value.bytes
        return (int.from_bytes(b[0:4], "big"), int.from_bytes(b[4:6], "big"), int.from_bytes(b[6:8], "big"),
                list(b[8:16]))


@dataclasses.dataclass
class Type:
    """A type tree: base (a built-in), named (interface, enum, struct, typedef), pointer or safearray."""

    kind: str
    name: str = ""
    target: "Type | None" = None
    const: bool = False

    def pointer_depth(self):
        t, n = self, 0
        while t.kind == "pointer":
            t, n = t.target, n + 1
        return n

    def pointee(self):
        t = self
        while t.kind == "pointer":
            t = t.target
        return t

    def __str__(self):
        if self.kind == "pointer":
            return f"{self.target}*"
        if self.kind == "safearray":
            return f"SAFEARRAY({self.target})"
        return ("const " if self.const else "") + self.name


@dataclasses.dataclass
class Literal:
    """A constant value: kind int, string, null, bool (VARIANT_TRUE/VARIANT_FALSE) or enum (an enumerator)."""

    kind: str
    value: object
    text: str  # as written


@dataclasses.dataclass
class Node:
    where: tuple  # (file, line)


@dataclasses.dataclass
class Param(Node):
    name: str
    type: Type
    direction: str = "in"  # in, out, inout
    retval: bool = False
    optional: bool = False
    default: "Literal | None" = None
    lcid: bool = False
    size_is: list = dataclasses.field(default_factory=list)  # one expression (or "") per pointer level
    length_is: list = dataclasses.field(default_factory=list)
    iid_is: str = ""
    string: bool = False
    pointer: str = ""  # ref, unique, ptr, or "" for the default


@dataclasses.dataclass
class Method(Node):
    name: str
    kind: str  # method, propget, propput, propputref
    result: Type
    params: list
    dispid: "int | None" = None
    slot: int = -1
    flags: list = dataclasses.field(default_factory=list)  # hidden, restricted, vararg, ...
    helpstring: str = ""


@dataclasses.dataclass
class Interface(Node):
    name: str
    kind: str  # custom, dual, dispinterface
    uuid: "Guid | None"
    base: str
    methods: list
    flags: list = dataclasses.field(default_factory=list)  # object, dual, oleautomation, hidden, ...
    declared: str = ""  # the hand-written header that declares it, when there is one
    in_library: bool = False
    forward_only: bool = False
    first_slot: int = 0
    helpstring: str = ""
    local: bool = False


@dataclasses.dataclass
class Enumerator(Node):
    name: str
    value: int
    text: str


@dataclasses.dataclass
class Enum(Node):
    name: str
    uuid: "Guid | None"
    members: list
    in_library: bool = False
    declared: str = ""


@dataclasses.dataclass
class Field(Node):
    name: str
    type: Type
    size_is: list = dataclasses.field(default_factory=list)
    length_is: list = dataclasses.field(default_factory=list)
    string: bool = False
    pointer: str = ""
    iid_is: str = ""


@dataclasses.dataclass
class Struct(Node):
    name: str
    uuid: "Guid | None"
    fields: list
    in_library: bool = False
    declared: str = ""
    forward_only: bool = False


@dataclasses.dataclass
class Typedef(Node):
    name: str
    type: Type
    declared: str = ""


@dataclasses.dataclass
class CoclassEntry(Node):
    name: str
    default: bool = False
    source: bool = False
    restricted: bool = False


@dataclasses.dataclass
class Coclass(Node):
    name: str
    uuid: Guid
    interfaces: list
    flags: list = dataclasses.field(default_factory=list)  # noncreatable, hidden, ...
    helpstring: str = ""


@dataclasses.dataclass
class Library(Node):
    name: str
    uuid: Guid
    version: str = "0.0"
    helpstring: str = ""
    importlibs: list = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class CppQuote(Node):
    text: str


@dataclasses.dataclass
class Module:
    """One compiled file: its own definitions in order, and what it imports."""

    name: str
    path: str
    items: list = dataclasses.field(default_factory=list)  # own definitions, in order
    imports: list = dataclasses.field(default_factory=list)  # Module objects
    library: "Library | None" = None
    symbols: dict = dataclasses.field(default_factory=dict)  # every visible name, imports included

    def own(self, cls):
        return [i for i in self.items if isinstance(i, cls)]
