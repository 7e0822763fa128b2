"""Compiles IDL text written into a temporary folder beside a minimal IUnknown and IDispatch."""

import os
import tempfile

from idl import compiler

BASE = """
[object, local, uuid(00000000-0000-0000-C000-000000000046)]
interface IUnknown {
    HRESULT QueryInterface([in] REFIID riid, [out, iid_is(riid)] void** ppv);
    ULONG AddRef();
    ULONG Release();
};
[object, uuid(00020400-0000-0000-C000-000000000046)]
interface IDispatch : IUnknown {
    HRESULT GetTypeInfoCount([out] UINT* count);
    HRESULT GetTypeInfo([in] UINT index, [in] LCID lcid, [out] IUnknown** info);
    HRESULT GetIDsOfNames([in] REFIID riid, [in, size_is(count)] LPOLESTR* names, [in] UINT count,
                          [in] LCID lcid, [out, size_is(count)] DISPID* ids);
    HRESULT Invoke([in] DISPID id, [in] REFIID riid, [in] LCID lcid, [in] WORD flags,
                   [in, out] DISPPARAMS* params, [out] VARIANT* result, [out] EXCEPINFO* excep,
                   [out] UINT* argErr);
};
"""


class Workspace:
    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.write("base.idl", BASE)

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def load(self, text, name="t.idl"):
        return compiler.load(self.write(name, 'import "base.idl";\n' + text), [])

    def compile(self, text, name="t.idl"):
        path = self.write(name, 'import "base.idl";\n' + text)
        out = os.path.join(self.dir.name, "out")
        compiler.compile_file(path, [], out, header=True, dispatch=True, ir=True)
        return out

    def close(self):
        self.dir.cleanup()
