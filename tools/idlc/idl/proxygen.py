"""Proxies and stubs over the intermediate form: NAME_proxy.h (the wire encoding of the file's records) and
NAME_proxy.cpp (a proxy class and a stub for each interface that crosses processes, registered as the library
that holds them loads)."""

import re

from .builtins import BASE_TYPES
from .errors import IdlError

GUID_TYPES = {"GUID", "IID", "CLSID", "REFGUID", "REFIID", "REFCLSID"}
NARROW_STRINGS = {"LPSTR", "LPCSTR"}
WIDE_STRINGS = {"LPWSTR", "LPCWSTR", "LPOLESTR", "LPCOLESTR"}
# Values a Wire<T> of the remoting library encodes.
WIRE_BASES = {"char", "small", "unsigned char", "byte", "BYTE", "boolean", "wchar_t", "WCHAR", "OLECHAR", "short",
              "SHORT", "unsigned short", "USHORT", "WORD", "VARTYPE", "int", "INT", "unsigned int", "UINT", "long",
              "LONG", "unsigned long", "ULONG", "DWORD", "BOOL", "LCID", "DISPID", "MEMBERID", "hyper", "__int64",
              "LONGLONG", "unsigned hyper", "unsigned __int64", "ULONGLONG", "float", "double", "DATE", "CURRENCY",
              "CY", "DECIMAL", "VARIANT_BOOL", "BSTR", "VARIANT", "HRESULT", "SCODE"}
SIZE_EXPR = re.compile(r"^(\*?)([A-Za-z_]\w*)$")


def header_name(name):
    return name + "_proxy.h"


def source_name(name):
    return name + "_proxy.cpp"


def cpp_type(t):
    if t["kind"] == "pointer":
        return cpp_type(t["target"]) + "*"
    if t["kind"] == "safearray":
        return "SAFEARRAY*"
    name = BASE_TYPES[t["name"]][0] if t["kind"] == "base" else t["name"]
    if t["const"] and not name.startswith("const "):
        return "const " + name
    return name


def method_name(m):
    prefix = {"method": "", "propget": "get_", "propput": "put_", "propputref": "putref_"}[m["kind"]]
    return prefix + m["name"]


def where(node):
    return (node["file"], node["line"])


class Symbols:
    """Every item of the module and of what it imports, by name."""

    def __init__(self, forms):
        self.items = {}
        for form in forms:
            for item in form["items"]:
                if item.get("name") and not (item.get("forward_only") and item["name"] in self.items):
                    self.items[item["name"]] = item

    def resolve(self, t):
        while t["kind"] == "named" and self.items.get(t["name"], {}).get("class") == "Typedef":
            t = self.items[t["name"]]["type"]
        return t

    def item(self, t):
        t = self.resolve(t)
        return self.items.get(t["name"]) if t["kind"] == "named" else None

    def interface(self, t):
        """The interface a pointer type points to, or None."""
        if t["kind"] != "pointer":
            return None
        item = self.item(t["target"])
        return item if item and item["class"] == "Interface" else None

    def chain(self, iface):
        """The interface and its bases, IUnknown excluded, base first."""
        out = []
        while iface and iface["name"] != "IUnknown":
            out.insert(0, iface)
            iface = self.items.get(iface["base"]) if iface["base"] else None
        return out


class Generator:
    def __init__(self, form, imported):
        self.form = form
        self.symbols = Symbols([form] + imported)

    # The C++ type Wire<> encodes a value of type t as, or None when t is no single value.
    def wire(self, t, string=False):
        r = self.symbols.resolve(t)
        if r["kind"] == "base":
            if r["name"] in GUID_TYPES:
                return "GUID"
            if r["name"] in NARROW_STRINGS and string:
                return cpp_type(t)
            return cpp_type(t) if r["name"] in WIRE_BASES else None
        if r["kind"] == "safearray":
            return "SAFEARRAY*"
        if r["kind"] == "named":
            item = self.symbols.items.get(r["name"])
            return cpp_type(t) if item and item["class"] in ("Struct", "Enum") else None
        if self.symbols.interface(r):
            return cpp_type(t)
        if string and r["target"]["kind"] == "base" and r["target"]["name"] in ("char", "small"):
            return cpp_type(t)
        return None

    # The VARTYPE of a SAFEARRAY's elements, or None when t is no SAFEARRAY of a base type.
    def element_vt(self, t):
        r = self.symbols.resolve(t)
        if r["kind"] != "safearray":
            return None
        inner = self.symbols.resolve(r["target"])
        return BASE_TYPES[inner["name"]][1] if inner["kind"] == "base" and inner["name"] in BASE_TYPES else None

    def is_string(self, t):
        """A [string] value passed as it is: narrow or wide text."""
        r = self.symbols.resolve(t)
        if r["kind"] == "base":
            return r["name"] in NARROW_STRINGS | WIDE_STRINGS
        if r["kind"] == "pointer":
            inner = self.symbols.resolve(r["target"])
            return inner["kind"] == "base" and inner["name"] in ("char", "small", "wchar_t", "WCHAR", "OLECHAR")
        return False

    def string_local(self, t):
        r = self.symbols.resolve(t)
        name = r["name"] if r["kind"] == "base" else self.symbols.resolve(r["target"])["name"]
        return "char*" if name in NARROW_STRINGS or name in ("char", "small") else "OLECHAR*"

    def element(self, t, string, node):
        """The Wire type of the elements of an array of t."""
        w = self.wire(t, string)
        if w is None:
            raise IdlError(where(node), f"'{node['name']}': arrays of {cpp_type(t)} do not cross processes")
        return w

    def size(self, expr, node, names):
        m = SIZE_EXPR.match(expr)
        if not m or m.group(2) not in names:
            raise IdlError(where(node), f"'{node['name']}': size expression '{expr}' is not supported")
        return expr

    # Parameters -------------------------------------------------------------------------------------------------

    def plan(self, p, names):
        t, d, sizes = p["type"], p["direction"], p["size_is"]
        unique = p["pointer"] in ("unique", "ptr")
        plan = {"name": p["name"], "dir": d, "unique": unique}
        if d == "in":
            if self.is_string(t) and not any(sizes):
                return dict(plan, kind="string", local=self.string_local(t))
            w = self.wire(t)
            if w:
                return dict(plan, kind="value", wire=w, vt=self.element_vt(t))
            if t["kind"] == "pointer" and sizes and sizes[0]:
                return dict(plan, kind="array", elem=self.element(t["target"], p["string"], p),
                            count=self.size(sizes[0], p, names))
            if t["kind"] == "pointer" and self.wire(t["target"]):
                return dict(plan, kind="ref", wire=self.wire(t["target"]))
            raise IdlError(where(p), f"'{p['name']}': a parameter of type {cpp_type(t)} does not cross processes")
        if t["kind"] != "pointer":
            raise IdlError(where(p), f"'{p['name']}': an [out] parameter must be a pointer")
        inner = t["target"]
        if p["iid_is"]:
            if inner["kind"] != "pointer" or self.symbols.resolve(inner["target"])["name"] != "void":
                raise IdlError(where(p), f"'{p['name']}': iid_is needs a void** parameter")
            if p["iid_is"] not in names:
                raise IdlError(where(p), f"'{p['name']}': iid_is names no parameter")
            return dict(plan, kind="iid", iid=p["iid_is"])
        if len(sizes) == 2 and not sizes[0] and sizes[1] and inner["kind"] == "pointer" and d == "out":
            return dict(plan, kind="outarray", elem=self.element(inner["target"], p["string"], p),
                        count=self.size(sizes[1], p, names))
        if sizes and sizes[0]:
            lengths = p["length_is"]
            length = self.size(lengths[0], p, names) if lengths and lengths[0] else ""
            kind = "callerarray" if d == "out" else "inoutarray"
            return dict(plan, kind=kind, elem=self.element(inner, p["string"], p), count=self.size(sizes[0], p, names),
                        length=length)
        w = self.wire(inner)
        if w:
            return dict(plan, kind="ref", wire=w)
        raise IdlError(where(p), f"'{p['name']}': a parameter of type {cpp_type(t)} does not cross processes")

    # Records ----------------------------------------------------------------------------------------------------

    def record_fields(self, s):
        names = {f["name"] for f in s["fields"]}
        out = []
        for f in s["fields"]:
            t = f["type"]
            w = self.wire(t, f["string"])
            if w:
                out.append(dict(name=f["name"], kind="value", wire=w))
            elif t["kind"] == "pointer" and f["size_is"] and f["size_is"][0]:
                count = self.size(f["size_is"][0], f, names)
                if count.startswith("*"):
                    raise IdlError(where(f), f"'{f['name']}': a field's size must be another field")
                out.append(dict(name=f["name"], kind="array", elem=self.element(t["target"], f["string"], f),
                                count="value." + count))
            elif t["kind"] == "pointer" and self.wire(t["target"]):
                out.append(dict(name=f["name"], kind="unique", wire=self.wire(t["target"])))
            else:
                raise IdlError(where(f), f"'{f['name']}': a field of type {cpp_type(t)} does not cross processes")
        return out

    def record(self, s):
        name, fields = s["name"], self.record_fields(s)
        sig = " + ".join(self.field_signature(f) for f in fields) or '""'
        lines = [f"std::string Wire<{name}>::signature() {{", f'    return "(" + {sig} + ")";', "}", ""]
        lines += [f"HRESULT Wire<{name}>::put([[maybe_unused]] Codec& codec, const {name}& value, Value& out) {{",
                  "    Tuple fields;", "    HRESULT hr = S_OK;"]
        for f in fields:
            if f["kind"] == "value":
                put = f"Wire<{f['wire']}>::put(codec, value.{f['name']}, fields.add())"
            elif f["kind"] == "unique":
                put = f"putUnique<{f['wire']}>(codec, value.{f['name']}, fields.add())"
            else:
                lines += [f"    std::size_t {f['name']}_n = 0;",
                          f"    if (FAILED(hr = sizeFrom({f['count']}, {f['name']}_n)))", "        return hr;"]
                put = f"putArray<{f['elem']}>(codec, value.{f['name']}, {f['name']}_n, fields.add())"
            lines += [f"    if (FAILED(hr = {put}))", "        return hr;"]
        lines += ["    out = fields.finish();", "    return S_OK;", "}", ""]

        lines += [f"HRESULT Wire<{name}>::get([[maybe_unused]] Codec& codec, GVariant* v, {name}& out) {{",
                  "    out = {};", "    if (!hasType(v, signature()))", "        return RPC_E_INVALID_DATA;",
                  f"    const TupleReader fields(v, {len(fields)});", f"    {name} value{{}};",
                  "    HRESULT hr = S_OK;"]
        arrays = [f for f in fields if f["kind"] == "array"]
        for f in arrays:
            lines.append(f"    std::size_t {f['name']}_n = 0;")
        lines += ["    // What was decoded is freed with the counts that came with it.",
                  "    const auto undo = [&] {"]
        for f in arrays:
            lines.append(f"        freeArray(value.{f['name']}, {f['name']}_n);")
        lines += ["        clear(value);", "    };"]
        for i, f in enumerate(fields):
            if f["kind"] == "value":
                get = f"Wire<{f['wire']}>::get(codec, fields.at({i}), value.{f['name']})"
            elif f["kind"] == "unique":
                get = f"getUnique<{f['wire']}>(codec, fields.at({i}), value.{f['name']})"
            else:
                get = f"getArray<{f['elem']}>(codec, fields.at({i}), value.{f['name']}, {f['name']}_n)"
            lines += [f"    if (FAILED(hr = {get})) {{", "        undo();", "        return hr;", "    }"]
        for f in arrays:
            lines += ["    {", "        std::size_t want = 0;",
                      f"        if (FAILED(sizeFrom({f['count']}, want)) || want != {f['name']}_n) {{",
                      "            undo();", "            return RPC_E_INVALID_DATA;", "        }", "    }"]
        lines += ["    out = value;", "    return S_OK;", "}", ""]

        lines.append(f"void Wire<{name}>::clear({name}& value) {{")
        for f in fields:
            if f["kind"] == "array":
                lines += ["    {", "        std::size_t n = 0;", f"        sizeFrom({f['count']}, n);",
                          f"        freeArray(value.{f['name']}, n);", "    }"]
        for f in fields:
            if f["kind"] == "value":
                lines.append(f"    Wire<{f['wire']}>::clear(value.{f['name']});")
            elif f["kind"] == "unique":
                lines.append(f"    freeUnique(value.{f['name']});")
        lines += ["}", ""]
        return lines

    @staticmethod
    def field_signature(f):
        if f["kind"] == "value":
            return f"Wire<{f['wire']}>::signature()"
        if f["kind"] == "unique":
            return f"uniqueSignature<{f['wire']}>()"
        return f"arraySignature<{f['elem']}>()"

    # Interfaces -------------------------------------------------------------------------------------------------

    def remotable(self, item):
        return (item["class"] == "Interface" and item["kind"] != "dispinterface" and not item["local"] and
                not item["forward_only"] and item["uuid"] and item["name"] not in ("IUnknown", "IDispatch"))

    def proxy_method(self, iface, m):
        params = m["params"]
        names = {p["name"] for p in params}
        plans = [self.plan(p, names) for p in params]
        decl = ", ".join(f"{cpp_type(p['type'])} {p['name']}" for p in params)
        lines = [f"    HRESULT {method_name(m)}({decl}) override {{",
                 "        [[maybe_unused]] Codec& wireCodec = channel_.codec();",
                 "        [[maybe_unused]] HRESULT wireHr = S_OK;"]
        for pl in plans:
            n, k = pl["name"], pl["kind"]
            if k in ("ref", "iid", "outarray") and pl["dir"] != "in" and not (k == "ref" and pl["unique"]):
                lines += [f"        if (!{n})", "            return E_POINTER;"]
            if k in ("ref", "string") and pl["dir"] == "in" and not pl["unique"]:
                lines += [f"        if (!{n})", "            return E_POINTER;"]
            if k in ("array", "callerarray", "inoutarray"):
                lines += [f"        std::size_t {n}_n = 0;", f"        if (FAILED(wireHr = sizeFrom({pl['count']}, {n}_n)))",
                          "            return wireHr;"]
            if k in ("callerarray", "inoutarray"):
                lines += [f"        if (!{n} && {n}_n)", "            return E_POINTER;"]
        for pl in plans:
            n, k = pl["name"], pl["kind"]
            if pl["dir"] != "out":
                continue
            if k == "ref":
                lines += [f"        if ({n})", f"            *{n} = {{}};"]
            elif k in ("iid", "outarray"):
                lines.append(f"        *{n} = nullptr;")
            elif k == "callerarray":
                lines += [f"        for (std::size_t wireIndex = 0; wireIndex < {n}_n; ++wireIndex)", f"            {n}[wireIndex] = {{}};"]
        lines += ["        Tuple wireIn;", "        [[maybe_unused]] Codec wireLend = wireIn.lending(wireCodec);"]
        for pl in plans:
            put = self.proxy_put(pl)
            if put:
                lines += [f"        if (FAILED(wireHr = {put}))", "            return wireHr;"]
        outs = [pl for pl in plans if pl["dir"] != "in"]
        lines += ["        ::tessaly::com::remoting::Value wireOut;",
                  f"        const HRESULT wireResult = channel_.call(__uuidof({iface['name']}), {m['slot']}, wireIn.finish(), wireOut);",
                  "        if (FAILED(wireResult))", "            return wireResult;"]
        if not outs:
            lines += ["        return TupleReader(wireOut.get(), 0) ? wireResult : RPC_E_INVALID_DATA;", "    }", ""]
            return lines
        lines += [f"        const TupleReader wireReply(wireOut.get(), {len(outs)});"]
        for pl in outs:
            if pl["kind"] == "outarray":
                lines.append(f"        std::size_t {pl['name']}_got = 0;")
        lines += ["        const auto wireUndo = [&] {"]
        for pl in outs:
            lines.append("            " + self.proxy_undo(pl))
        lines += ["        };", "        if (!wireReply) {", "            wireUndo();", "            return RPC_E_INVALID_DATA;",
                  "        }"]
        # Values first: the sizes of arrays may be among them.
        ordered = [(i, pl) for i, pl in enumerate(outs) if "array" not in pl["kind"]] + \
                  [(i, pl) for i, pl in enumerate(outs) if "array" in pl["kind"]]
        for i, pl in ordered:
            lines += self.proxy_get(pl, i)
        lines += ["        return wireResult;", "    }", ""]
        return lines

    @staticmethod
    def proxy_put(pl):
        n, k, d = pl["name"], pl["kind"], pl["dir"]
        if k == "value":
            return f"Wire<{pl['wire']}>::put(wireLend, {n}, wireIn.add())"
        if k == "string":
            return f"putString(wireLend, {n}, wireIn.add())"
        if k in ("array", "inoutarray"):
            return f"putArray<{pl['elem']}>(wireLend, {n}, {n}_n, wireIn.add())"
        if k == "ref" and d == "out":
            return f"putPresence({n} != nullptr, wireIn.add())"
        if k == "ref" and pl["unique"]:
            return f"putUnique<{pl['wire']}>(wireLend, {n}, wireIn.add())"
        if k == "ref":
            return f"Wire<{pl['wire']}>::put(wireLend, *{n}, wireIn.add())"
        return None

    @staticmethod
    def proxy_undo(pl):
        n, k = pl["name"], pl["kind"]
        if k == "ref":
            return f"if ({n})\n                Wire<{pl['wire']}>::clear(*{n});"
        if k == "iid":
            return f"if (*{n})\n                static_cast<IUnknown*>(std::exchange(*{n}, nullptr))->Release();"
        if k == "outarray":
            return f"freeArray(*{n}, {n}_got);"
        return f"clearItems({n}, {n}_n);"

    def proxy_get(self, pl, i):
        n, k = pl["name"], pl["kind"]
        at = f"wireReply.at({i})"
        fail = ["            wireUndo();", "            return wireHr;", "        }"]
        if k == "ref":
            lines = [f"        if ({n}) {{"]
            if pl["dir"] == "inout":
                lines.append(f"            Wire<{pl['wire']}>::clear(*{n});")
            return lines + [f"            if (FAILED(wireHr = Wire<{pl['wire']}>::get(wireCodec, {at}, *{n}))) {{",
                            "                wireUndo();", "                return wireHr;", "            }", "        }"]
        if k == "iid":
            return [f"        if (FAILED(wireHr = getInterface(wireCodec, {at}, {pl['iid']}, {n}))) {{"] + fail
        if k == "outarray":
            return [f"        if (FAILED(wireHr = getArray<{pl['elem']}>(wireCodec, {at}, *{n}, {n}_got))) {{"] + fail + \
                   ["        {", "            std::size_t wireWant = 0;",
                    f"            if (FAILED(sizeFrom({pl['count']}, wireWant)) || wireWant != {n}_got) {{",
                    "                wireUndo();", "                return RPC_E_INVALID_DATA;", "            }", "        }"]
        length = f"{n}_n"
        lines = []
        if pl.get("length"):
            lines += [f"        std::size_t {n}_len = {n}_n;"]
            expr = pl["length"]
            if expr.startswith("*"):
                expr = f"({expr[1:]} ? {expr} : {pl['count']})"
            lines += [f"        if (FAILED(sizeFrom({expr}, {n}_len)) || {n}_len > {n}_n) {{", "            wireUndo();",
                      "            return RPC_E_INVALID_DATA;", "        }"]
            length = f"{n}_len"
        if k == "inoutarray":
            lines.append(f"        clearItems({n}, {n}_n);")
        return lines + [f"        if (FAILED(wireHr = getArrayInto<{pl['elem']}>(wireCodec, {at}, {n}, {length}))) {{"] + fail

    def stub_method(self, m):
        params = m["params"]
        names = {p["name"] for p in params}
        plans = [self.plan(p, names) for p in params]
        ins = [pl for pl in plans if self.proxy_put(pl)]
        lines = [f"    case {m['slot']}: {{", f"        const TupleReader wireArgs(wireIn, {len(ins)});", "        if (!wireArgs)",
                 "            return RPC_E_INVALID_DATA;"]
        frees = []
        for pl in plans:
            decl, free = self.stub_local(pl)
            lines += decl
            frees += free
        lines.append("        const ScopeExit wireCleanup([&] {")
        lines += ["            " + f for f in frees]
        lines += ["        });", "        [[maybe_unused]] HRESULT wireHr = S_OK;"]
        for i, pl in enumerate(ins):
            lines += [f"        if (FAILED(wireHr = {self.stub_get(pl, f'wireArgs.at({i})')}))", "            return wireHr;"]
        for pl in plans:
            n, k = pl["name"], pl["kind"]
            if (k == "ref" and pl["dir"] == "out" or k == "string") and not pl["unique"]:
                # Only a [unique] pointer may be null: every other string comes, and the caller wants every
                # other value.
                lines += [f"        if (!{n})", "            return RPC_E_INVALID_DATA;"]
            if k == "value" and pl.get("vt"):
                # A SAFEARRAY holds the elements its declaration names.
                lines += ["        {", "            VARTYPE wireVt = VT_EMPTY;",
                          f"            if ({n} && (FAILED(SafeArrayGetVartype({n}, &wireVt)) || wireVt != {pl['vt']}))",
                          "                return RPC_E_INVALID_DATA;", "        }"]
            if k in ("array", "inoutarray"):
                lines += ["        {", "            std::size_t wireWant = 0;",
                          f"            if (FAILED(sizeFrom({pl['count']}, wireWant)) || wireWant != {n}_n)",
                          "                return RPC_E_INVALID_DATA;", "        }"]
            elif k == "callerarray":
                # The caller's count sizes an array made here; one that no reply could carry back (a bus
                # message holds at most 128 MiB) is refused before it takes memory.
                lines += [f"        if (FAILED(wireHr = sizeFrom({pl['count']}, {n}_n)))", "            return wireHr;",
                          f"        if ({n}_n > (std::size_t{{1}} << 27) / sizeof({pl['elem']}))",
                          "            return RPC_E_INVALID_DATA;",
                          f"        if (FAILED(wireHr = allocArray({n}_n, {n})))", "            return wireHr;"]
        args = ", ".join(pl["name"] for pl in plans)
        lines += [f"        const HRESULT wireResult = wireSelf->{method_name(m)}({args});", "        Tuple wireOuts;",
                  "        [[maybe_unused]] Codec wireLend = wireOuts.lending(wireCodec);",
                  "        if (FAILED(wireResult)) {", "            wireOut = wireOuts.finish();", "            return wireResult;",
                  "        }"]
        for pl in plans:
            if pl["dir"] == "in":
                continue
            lines += self.stub_put(pl)
        lines += ["        wireOut = wireOuts.finish();", "        return wireResult;", "    }"]
        return lines

    @staticmethod
    def stub_local(pl):
        n, k, d = pl["name"], pl["kind"], pl["dir"]
        if k == "value":
            return [f"        {pl['wire']} {n}{{}};"], [f"Wire<{pl['wire']}>::clear({n});"]
        if k == "string":
            return [f"        {pl['local']} {n} = nullptr;"], [f"clearString({n});"]
        if k in ("array", "inoutarray", "callerarray"):
            return [f"        {pl['elem']}* {n} = nullptr;", f"        std::size_t {n}_n = 0;"], \
                   [f"freeArray({n}, {n}_n);"]
        if k == "ref" and d != "out" and pl["unique"]:
            return [f"        {pl['wire']}* {n} = nullptr;"], [f"freeUnique({n});"]
        if k == "ref":
            init = "nullptr" if d == "out" else f"&{n}_v"
            return [f"        {pl['wire']} {n}_v{{}};", f"        {pl['wire']}* {n} = {init};"], \
                   [f"Wire<{pl['wire']}>::clear({n}_v);"]
        if k == "iid":
            return ["        void* " + n + "_v = nullptr;", f"        void** {n} = &{n}_v;"], \
                   [f"if ({n}_v)", f"    static_cast<IUnknown*>({n}_v)->Release();"]
        # outarray
        return [f"        {pl['elem']}* {n}_v = nullptr;", f"        {pl['elem']}** {n} = &{n}_v;",
                f"        std::size_t {n}_n = 0;"], [f"freeArray({n}_v, {n}_n);"]

    @staticmethod
    def stub_get(pl, at):
        n, k, d = pl["name"], pl["kind"], pl["dir"]
        if k == "value":
            return f"Wire<{pl['wire']}>::get(wireCodec, {at}, {n})"
        if k == "string":
            return f"getString({at}, {n})"
        if k in ("array", "inoutarray"):
            return f"getArray<{pl['elem']}>(wireCodec, {at}, {n}, {n}_n)"
        if k == "ref" and d == "out":
            return f"getPresence({at}, {n}, &{n}_v)"
        if k == "ref" and pl["unique"]:
            return f"getUnique<{pl['wire']}>(wireCodec, {at}, {n})"
        return f"Wire<{pl['wire']}>::get(wireCodec, {at}, {n}_v)"

    @staticmethod
    def stub_put(pl):
        n, k = pl["name"], pl["kind"]
        if k == "ref" and pl["dir"] == "inout" and pl["unique"]:
            put = f"{n} ? Wire<{pl['wire']}>::put(wireLend, *{n}, wireOuts.add()) : Wire<{pl['wire']}>::put(wireLend, {{}}, wireOuts.add())"
            put = f"({put})"
        elif k == "ref":
            put = f"Wire<{pl['wire']}>::put(wireLend, {n}_v, wireOuts.add())"
        elif k == "iid":
            put = f"putInterface(wireCodec, static_cast<IUnknown*>({n}_v), {pl['iid']}, wireOuts.add())"
        elif k == "outarray":
            return [f"        if (FAILED(wireHr = sizeFrom({pl['count']}, {n}_n)) ||",
                    f"            FAILED(wireHr = putArray<{pl['elem']}>(wireLend, {n}_v, {n}_n, wireOuts.add())))",
                    "            return wireHr;"]
        else:
            length = f"{n}_n"
            lines = []
            if pl.get("length"):
                lines = ["        {", f"            std::size_t {n}_len = 0;"]
                expr = pl["length"]
                if expr.startswith("*"):
                    expr = f"({expr[1:]} ? {expr} : {pl['count']})"
                lines += [f"            if (FAILED(wireHr = sizeFrom({expr}, {n}_len)) || {n}_len > {n}_n)",
                          "                return FAILED(wireHr) ? wireHr : E_UNEXPECTED;",
                          f"            if (FAILED(wireHr = putArray<{pl['elem']}>(wireLend, {n}, {n}_len, wireOuts.add())))",
                          "                return wireHr;", "        }"]
                return lines
            put = f"putArray<{pl['elem']}>(wireLend, {n}, {length}, wireOuts.add())"
        return [f"        if (FAILED(wireHr = {put}))", "            return wireHr;"]

    def interface(self, iface):
        name = iface["name"]
        chain = self.symbols.chain(iface)
        lines = [f"class {name}Proxy final : public {name}, public InterfaceProxy {{", "public:",
                 "    using InterfaceProxy::InterfaceProxy;", "",
                 f"    IUnknown* pointer() override {{ return static_cast<{name}*>(this); }}",
                 "    HRESULT QueryInterface(REFIID riid, void** ppv) override { return identity_->QueryInterface(riid, ppv); }",
                 "    ULONG AddRef() override { return identity_->AddRef(); }",
                 "    ULONG Release() override { return identity_->Release(); }", ""]
        for ancestor in chain:
            if ancestor["name"] == "IDispatch":
                lines += self.dispatch_methods(name)
                continue
            for m in ancestor["methods"]:
                lines += self.proxy_method(iface, m)
        while lines[-1] == "":
            lines.pop()
        lines += ["};", ""]
        lines += [f"HRESULT {name}Stub([[maybe_unused]] Codec& wireCodec, IUnknown* wireObject, WORD wireMethod, "
                  "[[maybe_unused]] GVariant* wireIn, [[maybe_unused]] Value& wireOut) {",
                  f"    [[maybe_unused]] auto* wireSelf = static_cast<{name}*>(wireObject);", "    switch (wireMethod) {"]
        for m in iface["methods"]:
            lines += self.stub_method(m)
        base = iface["base"]
        lines += ["    default:", "        break;", "    }"]
        if base and base != "IUnknown":
            lines += [f"    const InterfaceMarshaler* base = marshalerOf(__uuidof({base}));",
                      "    return base ? base->stub(wireCodec, wireObject, wireMethod, wireIn, wireOut) : RPC_S_PROCNUM_OUT_OF_RANGE;"]
        else:
            lines.append("    return RPC_S_PROCNUM_OUT_OF_RANGE;")
        lines += ["}", ""]
        return lines

    @staticmethod
    def dispatch_methods(name):
        iid = f"__uuidof({name})"
        return [
            "    HRESULT GetTypeInfoCount(UINT* count) override {",
            f"        return dispatchGetTypeInfoCount(channel_, {iid}, count);", "    }",
            "    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {",
            "        return dispatchGetTypeInfo(index, lcid, info);", "    }",
            "    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {",
            f"        return dispatchGetIDsOfNames(channel_, {iid}, riid, names, count, lcid, ids);", "    }",
            "    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,",
            "                   EXCEPINFO* excepInfo, UINT* argErr) override {",
            f"        return dispatchInvoke(channel_, {iid}, id, riid, lcid, flags, params, result, excepInfo, argErr);",
            "    }", ""]

    # Files ------------------------------------------------------------------------------------------------------

    def records(self):
        return [i for i in self.form["items"] if i["class"] == "Struct" and not i["forward_only"]]

    def interfaces(self):
        return [i for i in self.form["items"] if self.remotable(i)]

    def event_interfaces(self):
        return [i for i in self.form["items"] if i["class"] == "Interface" and i["kind"] == "dispinterface" and
                not i["forward_only"] and i["uuid"]]

    def header(self, banner):
        name = self.form["module"]
        out = [f"// {banner}", "#pragma once", "", f'#include "{name}.h"', '#include "com/remoting/wire.h"', "",
               "namespace tessaly::com::remoting {", ""]
        for s in self.records():
            n = s["name"]
            out += ["template <>", f"struct Wire<{n}> {{", "    static std::string signature();",
                    f"    static HRESULT put(Codec& codec, const {n}& value, Value& out);",
                    f"    static HRESULT get(Codec& codec, GVariant* v, {n}& out);",
                    f"    static void clear({n}& value);", "};", ""]
        out += [f"// Registers the proxies and stubs of {name}.idl (done as their library loads, too; a program that",
                "// uses nothing else of the library calls it to keep the library linked).",
                f"void register{name}Marshalers();", "", "} // namespace tessaly::com::remoting"]
        return "\n".join(out) + "\n"

    def source(self, banner):
        name = self.form["module"]
        out = [f"// {banner}", f'#include "{header_name(name)}"', "", "#include <utility>", "",
               '#include "com/remoting/dispatchcalls.h"', '#include "com/remoting/marshaler.h"', "",
               "namespace tessaly::com::remoting {", ""]
        for s in self.records():
            out += self.record(s)
        ifaces = self.interfaces()
        events = self.event_interfaces()
        if ifaces or events:
            out += ["namespace {", ""]
            for i in ifaces:
                out += self.interface(i)
            if ifaces:
                out += ["template <class Proxy>",
                        "std::unique_ptr<InterfaceProxy> makeProxy(IUnknown* identity, Channel& channel) {",
                        "    return std::make_unique<Proxy>(identity, channel);", "}", ""]
            out += ["const InterfaceMarshaler marshalers[] = {"]
            out += [f"    {{__uuidof({i['name']}), &makeProxy<{i['name']}Proxy>, &{i['name']}Stub}}," for i in ifaces]
            out += [f"    eventInterfaceMarshaler(DIID_{i['name']})," for i in events]
            out += ["};", "",
                    "[[maybe_unused]] const bool registered = (registerMarshalers(marshalers, std::size(marshalers)), true);",
                    "", "} // namespace", ""]
        out += [f"void register{name}Marshalers() {{"]
        if ifaces or events:
            out.append("    registerMarshalers(marshalers, std::size(marshalers));")
        out += ["}", "", "} // namespace tessaly::com::remoting"]
        return "\n".join(out) + "\n"


def generate(form, imported, banner):
    """The header and the source of form's proxies, stubs and record encodings, as a dict of name to text."""
    g = Generator(form, imported)
    return {header_name(form["module"]): g.header(banner), source_name(form["module"]): g.source(banner)}
