"""C++ header of a module: abstract interfaces in slot order, identifiers, enums and records."""

from . import model
from .builtins import BASE_TYPES


def cpp_type(t):
    if t.kind == "pointer":
        return cpp_type(t.target) + "*"
    if t.kind == "safearray":
        return "SAFEARRAY*"
    name = BASE_TYPES[t.name][0] if t.kind == "base" else t.name
    if t.const and not name.startswith("const "):
        return "const " + name
    return name


def guid_initializer(g):
    d1, d2, d3, d4 = g.fields()
    return f"0x{d1:08X}, 0x{d2:04X}, 0x{d3:04X}, " + ", ".join(f"0x{b:02X}" for b in d4)


def method_name(m):
    prefix = {"method": "", "propget": "get_", "propput": "put_", "propputref": "putref_"}[m.kind]
    return prefix + m.name


def enum_value(v):
    return f"static_cast<LONG>(0x{v & 0xFFFFFFFF:08X}u)" if v < 0 else str(v)


def header_name(module):
    return module.name + ".h"


def generate_header(module, banner):
    out = [f"// {banner}", "#pragma once", ""]
    includes = ["com/unknown.h"]
    for imp in module.imports:
        includes.append(header_name(imp))
    for item in module.items:
        d = getattr(item, "declared", "")
        if d and d not in includes:
            includes.append(d)
    out += [f'#include "{h}"' for h in includes]
    out.append("")
    own = [i for i in module.items if not getattr(i, "declared", "")]
    forwards = [i for i in own if isinstance(i, (model.Interface, model.Struct))]
    for i in forwards:
        out.append(f"struct {i.name};")
    if forwards:
        out.append("")
    for item in own:
        if isinstance(item, model.Enum):
            out += _enum(item)
        elif isinstance(item, model.Struct):
            out += _struct(item)
        elif isinstance(item, model.Typedef):
            out += [f"using {item.name} = {cpp_type(item.type)};", ""]
        elif isinstance(item, model.Interface):
            out += _interface(item)
        elif isinstance(item, model.CppQuote):
            out += [item.text, ""]
    coclasses = module.own(model.Coclass)
    for c in coclasses:
        out.append(f"inline constexpr CLSID CLSID_{c.name}{{{guid_initializer(c.uuid)}}};")
    if module.library is not None:
        lib = module.library
        out.append(f"inline constexpr GUID LIBID_{lib.name}{{{guid_initializer(lib.uuid)}}};")
    while out and out[-1] == "":
        out.pop()
    return "\n".join(out) + "\n"


def _enum(e):
    lines = [f"enum {e.name} : LONG {{"]
    lines += [f"    {m.name} = {enum_value(m.value)}," for m in e.members]
    return lines + ["};", ""]


def _struct(s):
    lines = [f"struct {s.name} {{"]
    lines += [f"    {cpp_type(f.type)} {f.name};" for f in s.fields]
    return lines + ["};", ""]


def _interface(i):
    base = i.base or ""
    lines = [f"struct {i.name}" + (f" : {base} {{" if base else " {")]
    if i.kind != "dispinterface":
        for m in i.methods:
            params = ", ".join(f"{cpp_type(p.type)} {p.name}" for p in m.params)
            lines.append(f"    virtual {cpp_type(m.result)} {method_name(m)}({params}) = 0;")
        if i.methods:
            lines.append("")
    lines += ["protected:", f"    ~{i.name}() = default;", "};"]
    if i.uuid is not None:
        d1, d2, d3, d4 = i.uuid.fields()
        lines.append(f"TESSALY_DECLARE_IID({i.name}, 0x{d1:08X}, 0x{d2:04X}, 0x{d3:04X}, " +
                     ", ".join(f"0x{b:02X}" for b in d4) + ");")
        if i.kind == "dispinterface":
            lines.append(f"inline constexpr const IID& DIID_{i.name} = IID_{i.name};")
    return lines + [""]
