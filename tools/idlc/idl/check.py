"""Meaning of a parsed module: slots, dispids and the rules a definition must follow."""

from . import model
from .builtins import BASE_TYPES, CPP_KEYWORDS, POINTER_LIKE
from .errors import IdlError

DISPID_NEWENUM = -4


def resolve(t, symbols):
    """Follows typedefs to the type a name stands for."""
    while t.kind == "named" and isinstance(symbols.get(t.name), model.Typedef):
        t = symbols[t.name].type
    return t


def interface_of(t, symbols):
    """The interface a pointer type points to (one level), or None."""
    if t.kind != "pointer":
        return None
    inner = resolve(t.target, symbols)
    item = symbols.get(inner.name) if inner.kind == "named" else None
    return item if isinstance(item, model.Interface) else None


def derives_from(iface, name, symbols):
    while iface is not None:
        if iface.name == name:
            return True
        iface = symbols.get(iface.base) if iface.base else None
    return False


def inheritance_level(iface, symbols):
    level = 0
    while iface.base:
        iface = symbols[iface.base]
        level += 1
    return level


def check_module(module):
    symbols = module.symbols
    for item in module.items:
        if isinstance(item, model.Interface):
            _check_interface(item, symbols)
        elif isinstance(item, model.Struct):
            _check_struct(item, symbols)
        elif isinstance(item, model.Coclass):
            _check_coclass(item, symbols)
        elif isinstance(item, model.Enum):
            _check_names([item.name] + [m.name for m in item.members], item.where)
    _check_unique_uuids(module)
    return module


def _check_names(names, where):
    for n in names:
        if n in CPP_KEYWORDS:
            raise IdlError(where, f"'{n}' is a C++ keyword and cannot be used as a name")


def _check_interface(iface, symbols):
    if iface.kind == "dispinterface":
        iface.first_slot = 7
    else:
        base = symbols.get(iface.base) if iface.base else None
        iface.first_slot = base.first_slot + len(base.methods) if base else 0
        if iface.kind == "dual":
            if iface.uuid is None:
                raise IdlError(iface.where, f"dual interface {iface.name} needs a uuid attribute")
            if not derives_from(base, "IDispatch", symbols):
                raise IdlError(iface.where, f"dual interface {iface.name} must derive from IDispatch")
    level = inheritance_level(iface, symbols) if iface.kind != "dispinterface" else 0
    seen = {}  # dispid -> method name
    names = {}  # (name, kind) -> method
    auto = 0
    for index, m in enumerate(iface.methods):
        m.slot = iface.first_slot + index
        _check_names([m.name] + [p.name for p in m.params], m.where)
        key = (m.name, m.kind)
        if key in names:
            raise IdlError(m.where, f"{iface.name} already has a {_kind_text(m.kind)} {m.name}")
        if iface.kind == "dispinterface":
            if m.dispid is None:
                raise IdlError(m.where, f"{iface.name}::{m.name} needs an id attribute")
        else:
            if not iface.local and "local" not in m.flags:
                r = resolve(m.result, symbols)
                if not (r.kind == "base" and r.name in ("HRESULT", "SCODE")):
                    raise IdlError(m.where, f"{iface.name}::{m.name} must return HRESULT")
            if m.dispid is None:
                twin = next((o for (n, _), o in names.items() if n == m.name), None)
                if twin is not None:
                    m.dispid = twin.dispid
                else:
                    m.dispid = 0x60000000 + (level << 16) + auto
                    auto += 1
        if m.dispid in seen and seen[m.dispid] != m.name:
            raise IdlError(m.where, f"dispid {m.dispid} of {iface.name}::{m.name} is already used by "
                                    f"{seen[m.dispid]}")
        for (n, k), other in names.items():
            if n == m.name and other.dispid != m.dispid:
                raise IdlError(m.where, f"{iface.name}::{m.name}: the {_kind_text(m.kind)} and the "
                                        f"{_kind_text(k)} must share one dispid")
        if m.dispid == DISPID_NEWENUM and "restricted" not in m.flags:
            m.flags.append("restricted")
        seen[m.dispid] = m.name
        names[key] = m
        _check_params(iface, m, symbols)


def _kind_text(kind):
    return {"method": "method", "propget": "property get", "propput": "property put",
            "propputref": "property putref"}[kind]


def _check_params(iface, m, symbols):
    where = f"{iface.name}::{m.name}"
    pnames = {}
    for p in m.params:
        if p.name in pnames:
            raise IdlError(p.where, f"{where} has two parameters named {p.name}")
        pnames[p.name] = p
    for i, p in enumerate(m.params):
        t = resolve(p.type, symbols)
        if p.direction != "in" and t.kind != "pointer":
            raise IdlError(p.where, f"{where}: [out] parameter {p.name} must be a pointer")
        if p.retval:
            if p.direction != "out":
                raise IdlError(p.where, f"{where}: [retval] parameter {p.name} must be [out] only")
            if i != len(m.params) - 1:
                raise IdlError(p.where, f"{where}: [retval] parameter {p.name} must be the last parameter")
        if p.default is not None:
            _check_default(where, p, t, symbols)
        if p.optional or p.default is not None:
            for q in m.params[i + 1:]:
                if not (q.optional or q.default is not None or q.retval or q.lcid):
                    raise IdlError(q.where, f"{where}: parameter {q.name} follows an optional parameter and must "
                                            f"be optional too")
        if p.optional and p.default is None and iface.kind != "custom":
            base = resolve(t.target, symbols) if t.kind == "pointer" else t
            if not (base.kind == "base" and base.name == "VARIANT"):
                raise IdlError(p.where, f"{where}: optional parameter {p.name} without a default value must be "
                                        f"a VARIANT")
        _check_links(where, p, pnames, symbols)
    if m.kind == "propget":
        if m.params and m.params[-1].direction == "in" and iface.kind != "dispinterface":
            raise IdlError(m.where, f"{where}: a property get must end with an [out, retval] parameter")
    if m.kind in ("propput", "propputref"):
        if not m.params or m.params[-1].direction != "in":
            raise IdlError(m.where, f"{where}: a property put must end with an [in] value parameter")
        if any(p.direction != "in" for p in m.params):
            raise IdlError(m.where, f"{where}: a property put takes [in] parameters only")


def _check_default(where, p, t, symbols):
    lit = p.default
    base = resolve(t, symbols)
    name = base.name if base.kind in ("base", "named") else ""
    item = symbols.get(name)
    if base.kind == "pointer":
        ok = lit.kind == "null" or (lit.kind == "int" and lit.value == 0)
    elif name == "VARIANT":
        ok = True
    elif name == "BSTR" or name in POINTER_LIKE:
        ok = lit.kind in ("string", "null")
    elif name == "VARIANT_BOOL":
        ok = lit.kind == "bool" or (lit.kind == "int" and lit.value in (0, -1))
    elif isinstance(item, model.Enum) or (base.kind == "base" and BASE_TYPES.get(name, ("", None))[1] in (
            "VT_I1", "VT_UI1", "VT_I2", "VT_UI2", "VT_I4", "VT_UI4", "VT_INT", "VT_UINT", "VT_I8", "VT_UI8")):
        ok = lit.kind in ("int", "enum", "bool")
    elif name in ("float", "double", "DATE"):
        ok = lit.kind in ("int", "enum")
    else:
        ok = False
    if not ok:
        raise IdlError(p.where, f"{where}: default value {lit.text} does not fit parameter {p.name} of type {t}")


def _check_links(where, item, names, symbols):
    depth = resolve(item.type, symbols).pointer_depth() if hasattr(item, "type") else 0
    for key in ("size_is", "length_is"):
        levels = getattr(item, key)
        if len(levels) > max(depth, 0) or (levels and depth == 0):
            raise IdlError(item.where, f"{where}: {key} of {item.name} has more levels than its type has pointers")
        for lv in levels:
            target = lv.lstrip("*").strip()
            if target and target not in names:
                raise IdlError(item.where, f"{where}: {key}({lv}) of {item.name} names no parameter or field "
                                           f"'{target}'")
    if item.iid_is:
        if item.iid_is not in names:
            raise IdlError(item.where, f"{where}: iid_is({item.iid_is}) of {item.name} names no parameter")
        t = resolve(names[item.iid_is].type, symbols)
        if not (t.kind == "base" and t.name in ("REFIID", "REFGUID") or
                t.kind == "pointer" and resolve(t.target, symbols).name in ("IID", "GUID")):
            raise IdlError(item.where, f"{where}: iid_is({item.iid_is}) must name an IID parameter")


def _check_struct(s, symbols):
    _check_names([s.name] + [f.name for f in s.fields], s.where)
    names = {}
    for f in s.fields:
        if f.name in names:
            raise IdlError(f.where, f"struct {s.name} has two fields named {f.name}")
        names[f.name] = f
    for f in s.fields:
        t = resolve(f.type, symbols)
        if t.kind == "named" and t.name == s.name:
            raise IdlError(f.where, f"struct {s.name} cannot hold itself by value")
        _check_links(f"struct {s.name}", f, names, symbols)


def _check_coclass(c, symbols):
    defaults = [e for e in c.interfaces if e.default and not e.source]
    if len(defaults) > 1:
        raise IdlError(defaults[1].where, f"coclass {c.name} has more than one default interface")
    for e in c.interfaces:
        if e.source and symbols[e.name].kind != "dispinterface" and "dual" not in symbols[e.name].flags:
            raise IdlError(e.where, f"coclass {c.name}: source interface {e.name} must be a dispinterface")


def _check_unique_uuids(module):
    seen = {}
    for item in module.items:
        g = getattr(item, "uuid", None)
        if g is None:
            continue
        key = (type(item) is model.Coclass, g.value)
        if key in seen:
            raise IdlError(item.where, f"uuid {g} of {item.name} is already used by {seen[key]}")
        seen[key] = item.name
