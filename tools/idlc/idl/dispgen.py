"""Dispatch metadata of a module: per interface its members with dispid, kind, slot, parameter types,
directions, optional and default values, and for dual interfaces an invoker that calls the vtable."""

from . import check, model
from .builtins import BASE_TYPES
from .cppgen import cpp_type, method_name
from .errors import IdlError

INTEGER_VTS = {"VT_I1", "VT_UI1", "VT_I2", "VT_UI2", "VT_I4", "VT_UI4", "VT_INT", "VT_UINT", "VT_I8", "VT_UI8"}


def header_name(module):
    return module.name + "_dispatch.h"


def _cpp_string(s, prefix="u"):
    out = []
    for ch in s:
        if ch in '"\\':
            out.append("\\" + ch)
        elif 0x20 <= ord(ch) < 0x7F:
            out.append(ch)
        else:
            out.append(f"\\u{ord(ch):04x}")
    return f'{prefix}"' + "".join(out) + '"'


class _Gen:
    def __init__(self, module):
        self.module = module
        self.symbols = module.symbols

    def value_vt(self, t, where, strict):
        """VARTYPE expression and IID expression for a value of type t."""
        t = check.resolve(t, self.symbols)
        if t.kind == "safearray":
            inner, _ = self.value_vt(t.target, where, strict)
            return f"VT_ARRAY | {inner}", "nullptr"
        iface = check.interface_of(t, self.symbols)
        if iface is not None:
            vt = "VT_DISPATCH" if check.derives_from(iface, "IDispatch", self.symbols) else "VT_UNKNOWN"
            return vt, "nullptr" if iface.forward_only or iface.uuid is None else f"&IID_{iface.name}"
        if t.kind == "base":
            vt = BASE_TYPES[t.name][1]
            if vt is not None and vt not in ("VT_LPSTR", "VT_LPWSTR", "VT_VOID"):
                return vt, "nullptr"
        if t.kind == "named" and isinstance(self.symbols.get(t.name), model.Enum):
            return "VT_I4", "nullptr"
        if strict:
            raise IdlError(where, f"type {t} is not an automation type")
        return "VT_EMPTY", "nullptr"

    def param(self, iface, m, p, strict):
        t = check.resolve(p.type, self.symbols)
        flags = []
        value_type = t
        if p.direction in ("out", "inout"):
            value_type = t.target
        elif t.kind == "pointer" and check.interface_of(t, self.symbols) is None:
            value_type = t.target
            flags.append("ParamByRef")
        vt, iid = self.value_vt(value_type, p.where, strict)
        flags += {"in": ["ParamIn"], "out": ["ParamOut"], "inout": ["ParamIn", "ParamOut"]}[p.direction]
        if p.retval:
            flags.append("ParamRetVal")
        if p.optional:
            flags.append("ParamOptional")
        if p.lcid:
            flags.append("ParamLcid")
        default = "{}"
        if p.default is not None:
            flags.append("ParamHasDefault")
            lit = p.default
            if lit.kind == "string":
                default = f"{{DefaultKind::Text, 0, {_cpp_string(lit.value)}}}"
            elif lit.kind == "null":
                default = "{DefaultKind::Null, 0, nullptr}"
            elif lit.kind == "bool":
                default = f"{{DefaultKind::Integer, {-1 if lit.value else 0}, nullptr}}"
            else:
                default = f"{{DefaultKind::Integer, {lit.value}, nullptr}}"
        return f'{{"{p.name}", {vt}, {" | ".join(flags)}, {iid}, {default}}}'

    def invoker(self, iface, m, fn):
        args, pre, post = [], [], []
        for i, p in enumerate(m.params):
            t = check.resolve(p.type, self.symbols)
            if p.direction == "in":
                if check.interface_of(t, self.symbols) is not None:
                    args.append(f"f.in<{cpp_type(p.type)}>({i})")
                elif t.kind == "pointer":
                    args.append(f"f.ref<{cpp_type(p.type.target)}>({i})")
                elif self._is_enum(t):
                    args.append(f"static_cast<{cpp_type(p.type)}>(f.in<LONG>({i}))")
                else:
                    args.append(f"f.in<{cpp_type(p.type)}>({i})")
                continue
            target = check.resolve(t.target, self.symbols)
            ctype = cpp_type(p.type.target)
            if self._is_enum(target):
                pre.append(f"    auto o{i} = static_cast<{ctype}>(f.take<LONG>({i}));")
                post.append(f"    f.put<LONG>({i}, o{i});")
            else:
                pre.append(f"    {ctype} o{i} = f.take<{ctype}>({i});")
                post.append(f"    f.put<{ctype}>({i}, o{i});")
            args.append(f"&o{i}")
        body = [f"inline HRESULT {fn}(void* self, Frame& f) {{"] + pre
        call = f"static_cast<::{iface.name}*>(self)->{method_name(m)}({', '.join(args)})"
        if m.params:
            body.append(f"    HRESULT hr = {call};")
            body += post
            body.append("    return hr;")
        else:
            body.append("    (void)f;")
            body.append(f"    return {call};")
        return body + ["}"]

    def _is_enum(self, t):
        return t.kind == "named" and isinstance(self.symbols.get(t.name), model.Enum)

    def interface(self, iface):
        dual = iface.kind == "dual"
        strict = iface.kind in ("dual", "dispinterface")
        out = []
        members = []
        for m in iface.methods:
            fn = f"{iface.name}_{method_name(m)}"
            if m.params:
                out.append(f"inline constexpr ParamInfo {fn}_params[] = {{")
                out += [f"    {self.param(iface, m, p, strict)}," for p in m.params]
                out.append("};")
            if dual:
                out += self.invoker(iface, m, fn + "_invoke")
            kind = {"method": "MemberKind::Method", "propget": "MemberKind::PropGet",
                    "propput": "MemberKind::PropPut", "propputref": "MemberKind::PropPutRef"}[m.kind]
            r = check.resolve(m.result, self.symbols)
            result = "VT_HRESULT" if r.kind == "base" and r.name == "HRESULT" else "VT_VOID" \
                if r.kind == "base" and r.name == "void" else self.value_vt(r, m.where, strict)[0]
            flags = " | ".join(["MemberNone"] + [{"hidden": "MemberHidden", "restricted": "MemberRestricted"}[f]
                                                  for f in m.flags if f in ("hidden", "restricted")])
            params = f"{fn}_params" if m.params else "{}"
            invoke = f"{fn}_invoke" if dual else "nullptr"
            members.append(f'    {{"{m.name}", {m.dispid}, {kind}, {m.slot}, {result}, {flags}, {params}, {invoke}}},')
        if members:
            out.append(f"inline constexpr MemberInfo {iface.name}_members[] = {{")
            out += members
            out.append("};")
        kind = {"custom": "InterfaceKind::Custom", "dual": "InterfaceKind::Dual",
                "dispinterface": "InterfaceKind::DispInterface"}[iface.kind]
        iid = f"&IID_{iface.name}" if iface.uuid is not None else "nullptr"
        flags = " | ".join(["InterfaceNone"] + [{"hidden": "InterfaceHidden", "oleautomation": "InterfaceOleAutomation",
                                                  "nonextensible": "InterfaceNonExtensible", "dual": "InterfaceDual"}[f]
                                                 for f in iface.flags if f in ("hidden", "oleautomation",
                                                                               "nonextensible", "dual")])
        members_ref = f"{iface.name}_members" if members else "{}"
        out.append(f'inline constexpr InterfaceInfo {iface.name}_info{{"{iface.name}", {iid}, {kind}, '
                   f'"{iface.base}", {iface.first_slot}, {flags}, {members_ref}}};')
        return out

    def coclass(self, c):
        default = next((e.name for e in c.interfaces if e.default and not e.source),
                       next((e.name for e in c.interfaces if not e.source), ""))
        source = next((e.name for e in c.interfaces if e.source), "")
        flags = " | ".join(["CoclassNone"] + [{"hidden": "CoclassHidden", "noncreatable": "CoclassNonCreatable"}[f]
                                              for f in c.flags if f in ("hidden", "noncreatable")])
        return f'    {{"{c.name}", &CLSID_{c.name}, {flags}, "{default}", "{source}"}},'

    def generate(self, banner):
        from .cppgen import header_name as plain_header
        out = [f"// {banner}", "#pragma once", "", f'#include "{plain_header(self.module)}"',
               '#include "com/dispatch_frame.h"']
        out += [f'#include "{header_name(m)}"' for m in self.module.imports]
        ifaces = [i for i in self.module.own(model.Interface) if not i.forward_only]
        ns = f"tessaly::dispatch::idl_{self.module.name}"
        out += ["", f"namespace {ns} {{", ""]
        for i in ifaces:
            out += self.interface(i)
            out.append("")
        lib = self.module.library
        if lib is not None:
            # A library may declare no interface of its own or no class: its list is then empty.
            in_lib = [i for i in ifaces if i.in_library]
            if in_lib:
                out.append(f"inline constexpr const InterfaceInfo* {lib.name}_interfaces[] = {{")
                out += [f"    &{i.name}_info," for i in in_lib]
                out.append("};")
            coclasses = self.module.own(model.Coclass)
            if coclasses:
                out.append(f"inline constexpr CoclassInfo {lib.name}_coclasses[] = {{")
                out += [self.coclass(c) for c in coclasses]
                out.append("};")
            major, _, minor = lib.version.partition(".")
            interfaces_ref = f"{lib.name}_interfaces" if in_lib else "{}"
            coclasses_ref = f"{lib.name}_coclasses" if coclasses else "{}"
            out.append(f'inline constexpr LibraryInfo {lib.name}_library{{"{lib.name}", &LIBID_{lib.name}, '
                       f'{int(major)}, {int(minor or 0)}, {_cpp_string(lib.helpstring, "")}, {interfaces_ref}, '
                       f'{coclasses_ref}}};')
            out.append("")
        out += [f"}} // namespace {ns}", ""]
        for i in ifaces:
            out += ["template <>", f"struct tessaly::dispatch::Metadata<::{i.name}> {{",
                    f"    static constexpr const InterfaceInfo& info = {ns}::{i.name}_info;", "};"]
        return "\n".join(out) + "\n"


def generate(module, banner):
    return _Gen(module).generate(banner)
