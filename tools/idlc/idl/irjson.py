"""The intermediate form as JSON: what the proxy and stub generator reads."""

import dataclasses
import json

from . import check, model


def _ownership(p, symbols):
    if p.direction == "in":
        return "caller"
    inner = check.resolve(p.type.target, symbols)
    owned = inner.kind in ("pointer", "safearray") or (inner.kind == "base" and inner.name in ("BSTR", "VARIANT")) \
        or check.interface_of(p.type, symbols) is not None
    if p.direction == "out":
        return "callee-allocates" if owned else "caller-allocates"
    return "callee-may-reallocate" if owned else "caller-allocates"


def _convert(obj, symbols):
    if isinstance(obj, model.Guid):
        return str(obj)
    if isinstance(obj, model.Module):
        return None
    if dataclasses.is_dataclass(obj):
        d = {"class": type(obj).__name__}
        for f in dataclasses.fields(obj):
            v = getattr(obj, f.name)
            if f.name == "where":
                d["file"], d["line"] = v
            else:
                d[f.name] = _convert(v, symbols)
        if isinstance(obj, model.Param):
            d["ownership"] = _ownership(obj, symbols)
        return d
    if isinstance(obj, list):
        return [_convert(v, symbols) for v in obj]
    if isinstance(obj, tuple):
        return [_convert(v, symbols) for v in obj]
    return obj


def generate(module):
    data = {
        "module": module.name,
        "imports": [m.name for m in module.imports],
        "library": _convert(module.library, module.symbols),
        "items": [_convert(i, module.symbols) for i in module.items],
    }
    return json.dumps(data, indent=1) + "\n"
