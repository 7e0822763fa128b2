"""Recursive-descent parser of the MIDL-style subset into the intermediate form."""

import os
import re
import uuid as _uuid

from . import model
from .builtins import BASE_TYPES
from .errors import IdlError
from .lexer import string_value, tokenize

INTERFACE_FLAGS = {"object", "dual", "oleautomation", "hidden", "nonextensible", "local", "restricted",
                   "pointer_default"}
METHOD_FLAGS = {"hidden", "restricted", "vararg", "local", "source", "bindable", "requestedit",
                "displaybind", "defaultbind", "nonbrowsable", "call_as"}
COCLASS_FLAGS = {"noncreatable", "hidden", "appobject", "control", "licensed", "aggregatable"}


class Attribute:
    def __init__(self, name, args, where, text):
        self.name, self.args, self.where, self.text = name, args, where, text


class Attributes:
    """A bracketed attribute list; every attribute must be used by whoever reads the list."""

    def __init__(self, items):
        self.items = items
        self.used = set()

    def has(self, name):
        if any(a.name == name for a in self.items):
            self.used.add(name)
            return True
        return False

    def get(self, name):
        for a in self.items:
            if a.name == name:
                self.used.add(name)
                return a
        return None

    def flags(self, allowed):
        out = []
        for a in self.items:
            if a.name in allowed:
                self.used.add(a.name)
                out.append(a.name)
        return out

    def check_all_used(self, what):
        for a in self.items:
            if a.name not in self.used:
                raise IdlError(a.where, f"attribute '{a.name}' is not allowed on {what}")


EMPTY = Attributes([])


class Loader:
    """Reads files and their imports once each."""

    def __init__(self, include_dirs):
        self.include_dirs = list(include_dirs)
        self.modules = {}  # absolute path -> Module
        self.loading = set()

    def find(self, name, where, relative_to):
        candidates = [os.path.join(os.path.dirname(relative_to), name)] + [
            os.path.join(d, name) for d in self.include_dirs]
        for c in candidates:
            if os.path.isfile(c):
                return os.path.abspath(c)
        raise IdlError(where, f"cannot find '{name}' (searched {', '.join(self.include_dirs) or 'nothing'})")

    def load(self, path, where=None):
        path = os.path.abspath(path)
        if path in self.modules:
            return self.modules[path]
        if path in self.loading:
            raise IdlError(where or (path, 1), f"import cycle through '{os.path.basename(path)}'")
        self.loading.add(path)
        try:
            text = _read(path, where)
            module = model.Module(os.path.splitext(os.path.basename(path))[0], path)
            Parser(self, module, self._expand(tokenize(text, path), path, set())).parse_file()
        finally:
            self.loading.discard(path)
        self.modules[path] = module
        return module

    def _expand(self, tokens, path, seen):
        """Splices #include files in place; other directives are refused."""
        out = []
        for t in tokens:
            if t.kind != "directive":
                out.append(t)
                continue
            m = re.fullmatch(r'#\s*include\s+"([^"]+)"\s*', t.text)
            if m:
                inc = self.find(m.group(1), t.where, path)
                if inc in seen:
                    raise IdlError(t.where, f"'{m.group(1)}' includes itself")
                inner = tokenize(_read(inc, t.where), inc)[:-1]
                out.extend(self._expand(inner, inc, seen | {inc}))
            elif re.fullmatch(r"#\s*pragma\b.*", t.text):
                continue
            else:
                raise IdlError(t.where, f"unsupported directive '{t.text.split()[0]}'")
        return out


def _read(path, where):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError as e:
        raise IdlError(where or (path, 1), f"cannot read '{path}': {e.strerror}") from None
    except UnicodeDecodeError:
        raise IdlError(where or (path, 1), f"'{path}' is not UTF-8 text") from None


class Parser:
    def __init__(self, loader, module, tokens):
        self.loader, self.module, self.tokens, self.i = loader, module, tokens, 0
        self.in_library = False
        self.texts = {}

    # -- token helpers
    def peek(self, n=0):
        return self.tokens[min(self.i + n, len(self.tokens) - 1)]

    def next(self):
        t = self.peek()
        self.i += 1
        return t

    def at(self, text):
        t = self.peek()
        return t.kind in ("punct", "ident") and t.text == text

    def accept(self, text):
        if self.at(text):
            return self.next()
        return None

    def expect(self, text, what=None):
        t = self.peek()
        if not self.at(text):
            raise IdlError(t.where, f"expected '{text}'{' ' + what if what else ''}, found {_describe(t)}")
        return self.next()

    def ident(self, what):
        t = self.peek()
        if t.kind != "ident":
            raise IdlError(t.where, f"expected {what}, found {_describe(t)}")
        return self.next()

    def string(self, what):
        t = self.peek()
        if t.kind != "string":
            raise IdlError(t.where, f"expected {what} as a quoted string, found {_describe(t)}")
        self.next()
        return string_value(t)

    def source_text(self, first, last):
        if first.file not in self.texts:
            self.texts[first.file] = _read(first.file, first.where)
        return self.texts[first.file][first.start:last.end]

    # -- symbols
    def define(self, name_token, item):
        existing = self.module.symbols.get(name_token.text)
        if existing is not None:
            same_kind = type(existing) is type(item) and isinstance(item, (model.Interface, model.Struct))
            if same_kind and existing.forward_only:
                pass
            elif same_kind and item.forward_only:
                return existing
            else:
                f, l = existing.where
                raise IdlError(name_token.where,
                               f"'{name_token.text}' is already defined at {os.path.basename(f)}:{l}")
        self.module.symbols[name_token.text] = item
        return item

    # -- file structure
    def parse_file(self):
        while self.peek().kind != "eof":
            self.parse_item()

    def parse_item(self):
        t = self.peek()
        if self.accept("import"):
            self.parse_import(t)
            return
        if self.accept("cpp_quote"):
            self.expect("(")
            text = self.string("the quoted C++ text")
            self.expect(")")
            self.module.items.append(model.CppQuote(t.where, text))
            return
        if self.at("importlib"):
            if not self.in_library:
                raise IdlError(t.where, "importlib is only allowed inside a library block")
            self.next()
            self.expect("(")
            self.module.library.importlibs.append(self.string("the type library name"))
            self.expect(")")
            self.expect(";")
            return
        attrs = self.parse_attributes() if self.at("[") else EMPTY
        t = self.peek()
        if self.accept("interface"):
            self.parse_interface(attrs, t)
        elif self.accept("dispinterface"):
            self.parse_dispinterface(attrs, t)
        elif self.accept("coclass"):
            self.parse_coclass(attrs, t)
        elif self.accept("library"):
            self.parse_library(attrs, t)
        elif self.accept("typedef"):
            self.parse_typedef(attrs, t)
        elif self.at("enum") or self.at("struct"):
            self.parse_type_definition(attrs, None)
            self.expect(";", "after the definition")
        else:
            raise IdlError(t.where, f"expected a definition (interface, dispinterface, coclass, library, typedef, "
                                    f"enum, struct, import), found {_describe(t)}")

    def parse_import(self, t):
        while True:
            name_t = self.peek()
            name = self.string("the imported file")
            path = self.loader.find(name, name_t.where, name_t.file)
            imported = self.loader.load(path, name_t.where)
            if imported not in self.module.imports:
                self.module.imports.append(imported)
                for k, v in imported.symbols.items():
                    if k in self.module.symbols and self.module.symbols[k] is not v:
                        raise IdlError(name_t.where, f"'{k}' of '{name}' is already defined")
                    self.module.symbols[k] = v
            if not self.accept(","):
                break
        self.expect(";", "after import")

    # -- attributes
    def parse_attributes(self):
        self.expect("[")
        items = []
        if self.accept("]"):
            return Attributes(items)
        while True:
            name = self.ident("an attribute name")
            args = []
            text = ""
            if self.accept("("):
                depth = 1
                first = self.peek()
                last = first
                while True:
                    t = self.next()
                    if t.kind == "eof":
                        raise IdlError(name.where, f"attribute '{name.text}' is not closed with ')'")
                    if t.text == "(" and t.kind == "punct":
                        depth += 1
                    elif t.text == ")" and t.kind == "punct":
                        depth -= 1
                        if depth == 0:
                            break
                    args.append(t)
                    last = t
                text = self.source_text(first, last) if args else ""
            items.append(Attribute(name.text, args, name.where, text))
            if self.accept("]"):
                return Attributes(items)
            self.expect(",", "or ']' between attributes")

    def attr_uuid(self, attrs, required_where=None, what=""):
        a = attrs.get("uuid")
        if a is None:
            if required_where:
                raise IdlError(required_where, f"{what} needs a uuid attribute")
            return None
        text = a.text.strip().strip('"').strip("{}")
        try:
            if not re.fullmatch(r"[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}", text):
                raise ValueError
            return model.Guid(_uuid.UUID(text))
        except ValueError:
            raise IdlError(a.where, f"malformed uuid '{a.text}' (expected xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx)") \
                from None

    def attr_string(self, attrs, name):
        a = attrs.get(name)
        if a is None:
            return ""
        if len(a.args) != 1 or a.args[0].kind != "string":
            raise IdlError(a.where, f"{name} takes one quoted string")
        return string_value(a.args[0])

    def attr_int(self, attrs, name):
        a = attrs.get(name)
        if a is None:
            return None
        lit = ExpressionParser(a.args, a.where, self.module.symbols).literal()
        if lit.kind not in ("int", "enum"):
            raise IdlError(a.where, f"{name} takes an integer, not '{a.text}'")
        return lit.value

    # -- types
    def parse_type(self):
        t = self.peek()
        const = bool(self.accept("const"))
        if self.accept("SAFEARRAY"):
            self.expect("(")
            inner = self.parse_type()
            self.expect(")")
            ty = model.Type("safearray", target=inner)
        elif self.accept("struct") or self.accept("enum") or self.accept("union"):
            name = self.ident("a type name")
            ty = self.named_type(name)
        else:
            words = []
            if self.at("unsigned") or self.at("signed"):
                words.append(self.next().text)
                if self.peek().kind == "ident" and " ".join(words + [self.peek().text]) in BASE_TYPES:
                    words.append(self.next().text)
                elif words == ["unsigned"]:
                    words.append("int")
                else:
                    words = ["int"]
                name = " ".join(words)
                ty = model.Type("base", name)
            else:
                name = self.ident("a type")
                if name.text in BASE_TYPES:
                    ty = model.Type("base", name.text)
                    if name.text in ("long", "short") and self.at("int"):
                        self.next()
                else:
                    ty = self.named_type(name)
        ty.const = const or bool(self.accept("const"))
        while self.accept("*"):
            ty = model.Type("pointer", target=ty)
            self.accept("const")
        if ty.kind == "base" and ty.name == "" and t:
            raise IdlError(t.where, "expected a type")
        return ty

    def named_type(self, name):
        item = self.module.symbols.get(name.text)
        if item is None:
            raise IdlError(name.where, f"unknown type '{name.text}'")
        if not isinstance(item, (model.Interface, model.Enum, model.Struct, model.Typedef)):
            raise IdlError(name.where, f"'{name.text}' is not a type")
        return model.Type("named", name.text)

    # -- interfaces
    def parse_interface(self, attrs, t):
        name = self.ident("the interface name")
        if self.accept(";"):
            attrs.check_all_used("a forward declaration")
            self.define(name, model.Interface(name.where, name.text, "custom", None, "", [], forward_only=True))
            return
        base = ""
        if self.accept(":"):
            base_t = self.ident("the base interface")
            item = self.module.symbols.get(base_t.text)
            if not isinstance(item, model.Interface) or item.forward_only:
                raise IdlError(base_t.where, f"base interface '{base_t.text}' is not defined")
            base = base_t.text
        flags = attrs.flags(INTERFACE_FLAGS)
        if "pointer_default" in flags:
            flags.remove("pointer_default")
        iface = model.Interface(name.where, name.text, "dual" if "dual" in flags else "custom",
                                self.attr_uuid(attrs), base, [], flags=flags,
                                declared=self.attr_string(attrs, "declared"),
                                helpstring=self.attr_string(attrs, "helpstring"),
                                in_library=self.in_library, local="local" in flags)
        attrs.get("version")
        attrs.check_all_used(f"interface {name.text}")
        if "object" in flags and iface.uuid is None:
            raise IdlError(name.where, f"object interface {name.text} needs a uuid attribute")
        if not base and name.text != "IUnknown":
            raise IdlError(name.where, f"interface {name.text} must derive from IUnknown or another interface")
        self.define(name, iface)
        self.expect("{", "to open the interface body")
        while not self.accept("}"):
            iface.methods.append(self.parse_method(interface_kind="interface"))
        self.accept(";")
        self.module.items.append(iface)

    def parse_dispinterface(self, attrs, t):
        name = self.ident("the dispinterface name")
        iface = model.Interface(name.where, name.text, "dispinterface", self.attr_uuid(attrs, name.where,
                                f"dispinterface {name.text}"), "IDispatch", [],
                                flags=attrs.flags({"hidden", "nonextensible"}),
                                helpstring=self.attr_string(attrs, "helpstring"), in_library=self.in_library)
        attrs.check_all_used(f"dispinterface {name.text}")
        if not isinstance(self.module.symbols.get("IDispatch"), model.Interface):
            raise IdlError(name.where, "dispinterface needs IDispatch: import the automation interfaces first")
        self.define(name, iface)
        self.expect("{", "to open the dispinterface body")
        self.expect("properties")
        self.expect(":")
        if not self.at("methods"):
            raise IdlError(self.peek().where, "properties of dispinterfaces are not supported")
        self.expect("methods")
        self.expect(":")
        while not self.accept("}"):
            iface.methods.append(self.parse_method(interface_kind="dispinterface"))
        self.accept(";")
        self.module.items.append(iface)

    def parse_method(self, interface_kind):
        attrs = self.parse_attributes() if self.at("[") else EMPTY
        result = self.parse_type()
        name = self.ident("the method name")
        kinds = [k for k in ("propget", "propput", "propputref") if attrs.has(k)]
        if len(kinds) > 1:
            raise IdlError(name.where, f"{name.text} cannot be both {kinds[0]} and {kinds[1]}")
        m = model.Method(name.where, name.text, kinds[0] if kinds else "method", result, [],
                         dispid=self.attr_int(attrs, "id"), flags=attrs.flags(METHOD_FLAGS),
                         helpstring=self.attr_string(attrs, "helpstring"))
        attrs.get("helpcontext")
        attrs.check_all_used(f"method {name.text}")
        self.expect("(", f"after method name {name.text}")
        if self.at("void") and self.peek(1).text == ")":
            self.next()
        if not self.at(")"):
            while True:
                m.params.append(self.parse_param(name.text))
                if not self.accept(","):
                    break
        self.expect(")", f"to close the parameters of {name.text}")
        self.expect(";", f"after method {name.text}")
        return m

    def parse_param(self, method_name):
        attrs = self.parse_attributes() if self.at("[") else EMPTY
        ty = self.parse_type()
        t = self.peek()
        if t.kind == "ident":
            self.next()
            pname = t.text
        else:
            raise IdlError(t.where, f"parameter of {method_name} needs a name, found {_describe(t)}")
        while self.accept("["):
            # fixed array: [n] becomes a pointer for our purposes
            self.next()
            self.expect("]")
            ty = model.Type("pointer", target=ty)
        p = model.Param(t.where, pname, ty)
        self.apply_pointer_attributes(p, attrs)
        is_in, is_out = attrs.has("in"), attrs.has("out")
        p.direction = "inout" if is_in and is_out else "out" if is_out else "in"
        p.retval = attrs.has("retval")
        p.optional = attrs.has("optional")
        p.lcid = attrs.has("lcid")
        d = attrs.get("defaultvalue")
        if d is not None:
            p.default = ExpressionParser(d.args, d.where, self.module.symbols).literal()
        attrs.check_all_used(f"parameter {pname}")
        return p

    def apply_pointer_attributes(self, item, attrs):
        for key in ("size_is", "length_is"):
            a = attrs.get(key)
            if a is not None:
                setattr(item, key, _split_levels(a))
        iid = attrs.get("iid_is")
        if iid is not None:
            if len(iid.args) != 1 or iid.args[0].kind != "ident":
                raise IdlError(iid.where, "iid_is takes the name of one parameter")
            item.iid_is = iid.args[0].text
        item.string = attrs.has("string")
        kinds = [k for k in ("ref", "unique", "ptr") if attrs.has(k)]
        if len(kinds) > 1:
            raise IdlError(attrs.items[0].where, f"'{item.name}' cannot be both {kinds[0]} and {kinds[1]}")
        item.pointer = kinds[0] if kinds else ""

    # -- coclass and library
    def parse_coclass(self, attrs, t):
        name = self.ident("the coclass name")
        c = model.Coclass(name.where, name.text, self.attr_uuid(attrs, name.where, f"coclass {name.text}"), [],
                          flags=attrs.flags(COCLASS_FLAGS), helpstring=self.attr_string(attrs, "helpstring"))
        attrs.get("version")
        attrs.check_all_used(f"coclass {name.text}")
        if not self.in_library:
            raise IdlError(name.where, f"coclass {name.text} must be inside a library block")
        self.define(name, c)
        self.expect("{", "to open the coclass body")
        while not self.accept("}"):
            ea = self.parse_attributes() if self.at("[") else EMPTY
            if not (self.accept("interface") or self.accept("dispinterface")):
                raise IdlError(self.peek().where, f"expected interface in coclass {name.text}, "
                                                  f"found {_describe(self.peek())}")
            iname = self.ident("an interface name")
            target = self.module.symbols.get(iname.text)
            if not isinstance(target, model.Interface):
                raise IdlError(iname.where, f"unknown interface '{iname.text}' in coclass {name.text}")
            c.interfaces.append(model.CoclassEntry(iname.where, iname.text, default=ea.has("default"),
                                                   source=ea.has("source"), restricted=ea.has("restricted")))
            ea.check_all_used(f"an interface of coclass {name.text}")
            self.expect(";")
        self.accept(";")
        self.module.items.append(c)

    def parse_library(self, attrs, t):
        name = self.ident("the library name")
        if self.in_library or self.module.library is not None:
            raise IdlError(name.where, "only one library block per file")
        lib = model.Library(name.where, name.text, self.attr_uuid(attrs, name.where, f"library {name.text}"))
        v = attrs.get("version")
        if v is not None:
            if not re.fullmatch(r"\d+(\.\d+)?", v.text.strip()):
                raise IdlError(v.where, f"malformed version '{v.text}' (expected major.minor)")
            lib.version = v.text.strip()
        lib.helpstring = self.attr_string(attrs, "helpstring")
        attrs.get("lcid")
        attrs.check_all_used(f"library {name.text}")
        self.module.library = lib
        self.define(name, lib)
        self.expect("{", "to open the library body")
        self.in_library = True
        while not self.accept("}"):
            if self.peek().kind == "eof":
                raise IdlError(name.where, f"library {name.text} is not closed with '}}'")
            self.parse_item()
        self.in_library = False
        self.accept(";")

    # -- typedef, enum, struct
    def parse_typedef(self, attrs, t):
        if self.at("["):
            attrs = Attributes(attrs.items + self.parse_attributes().items)
        if self.at("enum") or self.at("struct"):
            item = self.parse_type_definition(attrs, None)
            alias = self.ident("the typedef name")
            if alias.text != item.name:
                self.define(alias, model.Typedef(alias.where, alias.text, model.Type("named", item.name)))
                self.module.items.append(self.module.symbols[alias.text])
            self.expect(";", "after typedef")
            return
        declared = self.attr_string(attrs, "declared")
        attrs.check_all_used("a typedef")
        ty = self.parse_type()
        alias = self.ident("the typedef name")
        self.expect(";", "after typedef")
        td = model.Typedef(alias.where, alias.text, ty, declared=declared)
        self.define(alias, td)
        self.module.items.append(td)

    def parse_type_definition(self, attrs, _):
        kw = self.next().text
        name = self.ident(f"the {kw} name")
        guid = self.attr_uuid(attrs)
        declared = self.attr_string(attrs, "declared")
        attrs.flags({"v1_enum", "public", "hidden"})
        attrs.check_all_used(f"{kw} {name.text}")
        if kw == "enum":
            item = model.Enum(name.where, name.text, guid, [], in_library=self.in_library, declared=declared)
            self.define(name, item)
            self.expect("{", f"to open enum {name.text}")
            value = 0
            while not self.accept("}"):
                m = self.ident("an enumerator")
                text = ""
                if self.accept("="):
                    start = self.i
                    depth = 0
                    while not ((self.at(",") or self.at("}")) and depth == 0):
                        if self.peek().kind == "eof":
                            raise IdlError(m.where, f"enum {name.text} is not closed with '}}'")
                        depth += self.at("(") - self.at(")")
                        self.next()
                    toks = self.tokens[start:self.i]
                    lit = ExpressionParser(toks, m.where, self.module.symbols).literal()
                    if lit.kind not in ("int", "enum"):
                        raise IdlError(m.where, f"value of {m.text} must be an integer")
                    value = lit.value
                    text = " ".join(x.text for x in toks)
                if not -0x80000000 <= value <= 0xFFFFFFFF:
                    raise IdlError(m.where, f"value of {m.text} does not fit in 32 bits")
                value = value - (1 << 32) if value > 0x7FFFFFFF else value
                e = model.Enumerator(m.where, m.text, value, text)
                self.define(m, e)
                item.members.append(e)
                value += 1
                if not self.accept(","):
                    self.expect("}", f"or ',' after enumerator {m.text}")
                    break
        elif self.at(";"):
            item = model.Struct(name.where, name.text, guid, [], forward_only=True)
            self.define(name, item)
            return item
        else:
            item = model.Struct(name.where, name.text, guid, [], in_library=self.in_library, declared=declared)
            self.define(name, item)
            self.expect("{", f"to open struct {name.text}")
            while not self.accept("}"):
                fa = self.parse_attributes() if self.at("[") else EMPTY
                ty = self.parse_type()
                fname = self.ident("a field name")
                f = model.Field(fname.where, fname.text, ty)
                self.apply_pointer_attributes(f, fa)
                fa.check_all_used(f"field {fname.text}")
                self.expect(";", f"after field {fname.text}")
                item.fields.append(f)
        self.module.items.append(item)
        return item


def _split_levels(attr):
    """size_is(a) or size_is(, *b): one expression text per pointer level ("" for none)."""
    levels, cur = [], []
    for t in attr.args:
        if t.kind == "punct" and t.text == ",":
            levels.append("".join(cur))
            cur = []
        else:
            cur.append(t.text)
    levels.append("".join(cur))
    for lv in levels:
        if lv and not re.fullmatch(r"(\*\s*)?[A-Za-z_]\w*", lv):
            raise IdlError(attr.where, f"{attr.name} expression '{lv}' must name a parameter or field, "
                                       f"optionally dereferenced with *")
    return levels


class ExpressionParser:
    """Constant expressions: integers, strings, NULL, VARIANT_TRUE/FALSE, enumerators and | & + - ~ << >>."""

    def __init__(self, tokens, where, symbols):
        self.t, self.i, self.where, self.symbols = list(tokens), 0, where, symbols

    def literal(self):
        if not self.t:
            raise IdlError(self.where, "expected a value")
        text = " ".join(x.text for x in self.t)
        if len(self.t) == 1 and self.t[0].kind == "string":
            return model.Literal("string", string_value(self.t[0]), text)
        if len(self.t) == 1 and self.t[0].text == "NULL":
            return model.Literal("null", None, text)
        if len(self.t) == 1 and self.t[0].text in ("VARIANT_TRUE", "VARIANT_FALSE"):
            return model.Literal("bool", self.t[0].text == "VARIANT_TRUE", text)
        if len(self.t) == 1 and isinstance(self.symbols.get(self.t[0].text), model.Enumerator):
            return model.Literal("enum", self.symbols[self.t[0].text].value, text)
        value = self.binary(0)
        if self.i != len(self.t):
            raise IdlError(self.where, f"unexpected '{self.t[self.i].text}' in value '{text}'")
        return model.Literal("int", value, text)

    OPS = [("|",), ("&",), ("<<", ">>"), ("+", "-"), ("*", "/")]

    def binary(self, level):
        if level == len(self.OPS):
            return self.unary()
        v = self.binary(level + 1)
        while True:
            op = self.op()
            if op not in self.OPS[level]:
                return v
            self.i += len(op)
            r = self.binary(level + 1)
            v = {"|": v | r, "&": v & r, "<<": v << r, ">>": v >> r, "+": v + r, "-": v - r, "*": v * r,
                 "/": v // r if r else self.fail("division by zero")}[op]

    def op(self):
        if self.i >= len(self.t):
            return None
        a = self.t[self.i].text
        if a in "<>" and self.i + 1 < len(self.t) and self.t[self.i + 1].text == a:
            return a + a
        return a

    def fail(self, reason):
        raise IdlError(self.where, reason)

    def unary(self):
        if self.i >= len(self.t):
            self.fail("value ends too early")
        tok = self.t[self.i]
        self.i += 1
        if tok.text == "-":
            return -self.unary()
        if tok.text == "~":
            return ~self.unary()
        if tok.text == "(":
            v = self.binary(0)
            if self.i >= len(self.t) or self.t[self.i].text != ")":
                self.fail("missing ')' in value")
            self.i += 1
            return v
        if tok.kind == "number":
            digits = tok.text.rstrip("uUlL")
            if "." in digits:
                self.fail(f"'{tok.text}' is not an integer")
            return int(digits, 16) if digits.lower().startswith("0x") else int(digits, 10)
        item = self.symbols.get(tok.text)
        if isinstance(item, model.Enumerator):
            return item.value
        self.fail(f"'{tok.text}' is not a known constant")


def _describe(t):
    if t.kind == "eof":
        return "end of file"
    return f"'{t.text}'"
